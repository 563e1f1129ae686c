// A watchdog for tests that run many threads: every call that could hang is announced in a Watch,
// and the watchdog aborts the process when one has not returned in time, naming it, so a deadlock ends
// with a message instead of a stuck test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace testsupport {

inline double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Watch {
    std::atomic<double> since{0.0};
    std::atomic<const char*> what{nullptr};
    int instance = 0;
};

// Announces one call in its watch for as long as it lasts.
class Call {
public:
    Call(Watch& watch, const char* what) : watch_(watch)
    {
        watch_.what.store(what);
        watch_.since.store(nowSeconds());
    }
    ~Call() { watch_.since.store(0.0); }

private:
    Watch& watch_;
};

class Watchdog {
public:
    // Aborts when a call has lasted longer than callTimeoutSeconds, or the whole run longer than
    // hardLimitSeconds.
    Watchdog(std::vector<Watch>& watches, int callTimeoutSeconds, double hardLimitSeconds)
        : watches_(watches), callTimeout_(callTimeoutSeconds), deadline_(nowSeconds() + hardLimitSeconds),
          thread_([this] { loop(); })
    {
    }
    ~Watchdog()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    void loop()
    {
        while (!stop_.load()) {
            const double now = nowSeconds();
            for (const Watch& w : watches_) {
                const double since = w.since.load();
                if (since > 0.0 && now - since > callTimeout_) {
                    std::fprintf(stderr, "watchdog: %s of instance %d has not returned after %d s\n", w.what.load(),
                                 w.instance, callTimeout_);
                    std::abort();
                }
            }
            if (now > deadline_) {
                std::fprintf(stderr, "watchdog: the run has not ended in time\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::vector<Watch>& watches_;
    const int callTimeout_;
    const double deadline_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace testsupport
