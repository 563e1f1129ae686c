// The desktop side of a save dialog for editor tests: Debian's xdg-desktop-portal and its GTK backend,
// run on the session bus the test program was started on (tools/session-bus.conf, which activates
// nothing, so every service there is one started here), set up as a GNOME desktop on X11 runs them,
// with a HOME and an XDG_RUNTIME_DIR of their own in a scratch folder. Started and ended here.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace xtest {

// A private connection to the session bus named in the environment, or null when none answers.
inline DBusConnection* openSessionBus()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (connection != nullptr)
        dbus_connection_set_exit_on_disconnect(connection, false);
    return connection;
}

inline void closeSessionBus(DBusConnection* connection)
{
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

inline bool sessionBusAnswers()
{
    DBusConnection* connection = openSessionBus();
    if (connection == nullptr)
        return false;
    closeSessionBus(connection);
    return true;
}

// The processes other than this one whose environment has the given entry (such as DISPLAY=:5): what a
// program started from here, directly or not, leaves running.
inline std::vector<pid_t> processesWithEnvironment(const std::string& entry)
{
    std::vector<pid_t> found;
    for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
        const std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid())
            continue;
        std::ifstream in(proc.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0'))
            if (variable == entry) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// A program run with its own environment, output to a log file; ended with SIGTERM (SIGKILL when it
// does not go within five seconds).
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& logPath)
        : log(logPath)
    {
        // Everything exec needs is built before fork: the test program may already run threads.
        std::vector<char*> args, env;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot write " + logPath);
        pid = fork();
        if (pid < 0) {
            close(fd);
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        close(fd);
    }

    ~ChildProcess()
    {
        if (!running())
            return;
        kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running()
    {
        if (exited)
            return false;
        exited = waitpid(pid, nullptr, WNOHANG) == pid;
        return !exited;
    }

    std::string logText() const
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid = -1;
    bool exited = false;
    std::string log;
};

// Until the program owns its name on the bus; it starts in well under a second.
inline void waitForName(const char* name, ChildProcess& owner)
{
    DBusConnection* bus = openSessionBus();
    if (bus == nullptr)
        throw std::runtime_error("no session bus: run under dbus-run-session");
    bool owned = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owner.running() && std::chrono::steady_clock::now() < end) {
        owned = dbus_bus_name_has_owner(bus, name, nullptr);
        if (owned)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    closeSessionBus(bus);
    if (!owned)
        throw std::runtime_error(std::string(name) + " did not appear on the bus:\n" + owner.logText());
}

class DesktopPortal {
public:
    // With the GTK backend, the portal has a file chooser; without, it has none to offer.
    enum class Backend { kGtk, kNone };

    DesktopPortal(Backend backend, const std::string& scratchBase)
    {
        std::filesystem::create_directories(scratchBase);
        std::string pattern = scratchBase + "/desktop-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        const std::string home = root + "/home", runtime = root + "/run", portals = root + "/portals";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(portals);
        mkdir(runtime.c_str(), 0700);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "LD_PRELOAD" && name != "GDK_BACKEND")
                env.push_back(entry);
        }
        env.push_back("HOME=" + home);
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("XDG_CURRENT_DESKTOP=GNOME");
        env.push_back("GDK_BACKEND=x11");
        // No accessibility bus and no dconf: nothing on this bus is started but these two programs.
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("GSETTINGS_BACKEND=memory");
        if (backend == Backend::kNone)
            env.push_back("XDG_DESKTOP_PORTAL_DIR=" + portals);

        // The portal finds its backends when it starts, so the backend comes first.
        if (backend == Backend::kGtk) {
            gtk.reset(new ChildProcess({"/usr/libexec/xdg-desktop-portal-gtk"}, env, root + "/portal-gtk.log"));
            waitForName("org.freedesktop.impl.portal.desktop.gtk", *gtk);
        }
        portal.reset(new ChildProcess({"/usr/libexec/xdg-desktop-portal"}, env, root + "/portal.log"));
        waitForName("org.freedesktop.portal.Desktop", *portal);
    }

    ~DesktopPortal()
    {
        portal.reset();
        gtk.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

private:
    std::string root;
    std::unique_ptr<ChildProcess> gtk, portal;
};

// A portal of the test's own (tools/fake_portal.py) in place of the desktop's, answering one way.
class FakePortal {
public:
    FakePortal(const std::string& tool, const std::string& scenario, const std::string& logPath, const std::string& uri,
               const std::string& otherUri = "")
        : log(logPath)
    {
        std::filesystem::remove(logPath);
        std::vector<std::string> argv = {"/usr/bin/python3", tool, scenario, logPath, uri};
        if (!otherUri.empty())
            argv.push_back(otherUri);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
                env.push_back(*e);
        process.reset(new ChildProcess(argv, env, logPath + ".out"));
        waitForName("org.freedesktop.portal.Desktop", *process);
    }

    // What it has seen and done, one event a line.
    std::string events() const
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool saw(const std::string& event) const { return events().find(event + "\n") != std::string::npos; }

private:
    std::string log;
    std::unique_ptr<ChildProcess> process;
};

} // namespace xtest
