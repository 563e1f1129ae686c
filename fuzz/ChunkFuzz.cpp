// Arbitrary bytes handed to the built CLAP module as a saved project, through the state extension:
// once in one read and once in short reads, which must come to the same saved state; and what the
// plug-in then saves must load into another instance with the same pattern and parameters (record
// always ends off). The export keys of the input are defused first, so that an input could never name
// a file outside the fuzzer's scratch folder.
//
// Each input is also made into a well-formed project with the same states and parameters, plus all
// four commands with non-empty values (exports into the scratch folder, clear, undo) and record = 1,
// loaded into an instance that has a recorded layer to undo: its pattern must be exactly what the
// project's "pattern" states make of it, record must be off, and no file may ever appear in the
// scratch folder (now and then the fuzzer waits for the worker, in case a command were carried out
// late).
//
// The instances live for the whole run (destroying one waits for its worker's 10 ms sleep, which
// would bound the run to a few dozen inputs a second); before every input they are brought back to
// the same pattern and parameters by a chunk of their own.
#include "Chunk.h"
#include "ClapHost.h"
#include "Parameters.h"
#include "PatternState.h"
#include "VoiceSignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testhost::ClapInstance;
using testhost::ClapModule;

namespace {

ClapModule* module = nullptr;
ClapInstance* whole = nullptr;
ClapInstance* pieces = nullptr;
ClapInstance* back = nullptr;
ClapInstance* commanded = nullptr;
std::vector<uint8_t> resetChunk;
std::vector<uint8_t> markChunk;
std::string scratch;      // where the projects' exports are aimed
std::string lastExpected; // the pattern `commanded` must still hold
uint64_t inputs = 0;

// A saved pattern always has its line feed, so a load of one never ends with this status.
const char* const kMark = "Estado incompleto.";

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", what, detail.c_str());
    std::abort();
}

// "export_midi" and "export_wav" cannot be keys any more once their first letter is upper case.
void defuseExports(std::vector<uint8_t>& bytes)
{
    const char* const word = "export_";
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, word, n) == 0)
            bytes[i] = 'E';
}

struct Saved {
    std::map<std::string, std::string> states;
    std::map<std::string, std::string> parameters;
};

// The chunk as this plug-in saves it: NUL-ended strings, sections between markers, then 0xFE.
Saved readSaved(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> strings;
    std::string current;
    size_t i = 0;
    for (; i < bytes.size(); ++i) {
        if (bytes[i] == 0xFE && current.empty())
            break;
        if (bytes[i] == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    if (i + 2 != bytes.size() || bytes.back() != 0)
        fail("a saved chunk does not end with 0xFE and NUL", std::string(bytes.begin(), bytes.end()));
    Saved saved;
    std::map<std::string, std::string>* section = nullptr;
    for (size_t k = 0; k < strings.size(); ++k) {
        const std::string& s = strings[k];
        if (s == "__dpf_state_begin__")
            section = &saved.states;
        else if (s == "__dpf_parameters_begin__")
            section = &saved.parameters;
        else if (s == "__dpf_state_end__" || s == "__dpf_parameters_end__")
            section = nullptr;
        else if (section != nullptr && k + 1 < strings.size())
            (*section)[s] = strings[++k];
        else
            fail("a saved chunk holds a string outside its sections", s);
    }
    return saved;
}

std::string show(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (uint8_t b : bytes)
        out += b == 0 ? '|' : static_cast<char>(b);
    return out;
}

void put(std::vector<uint8_t>& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

const char* const kResetPattern = "16.000000\n120 4 4 3\n0 1 60 100 0 0 0\n4 2 48 90 1 1 0\n8.5 0.2 36 110 9 2 0\n";

// One pattern and every input parameter at its default, as DPF writes them.
std::vector<uint8_t> makeResetChunk()
{
    std::vector<uint8_t> out;
    put(out, "__dpf_state_begin__");
    put(out, "pattern");
    put(out, kResetPattern);
    put(out, "__dpf_state_end__");
    put(out, "__dpf_parameters_begin__");
    for (uint32_t i = 0; i < kestrilon::kInputParameterCount; ++i) {
        const kestrilon::ParameterSpec& spec = kestrilon::kParameterSpecs[i];
        char value[32];
        if (kestrilon::isIntegerParameter(i))
            std::snprintf(value, sizeof value, "%d", static_cast<int>(spec.def));
        else
            std::snprintf(value, sizeof value, "%.12g", static_cast<double>(spec.def));
        put(out, spec.symbol);
        put(out, value);
    }
    put(out, "__dpf_parameters_end__");
    out.push_back(0xFE);
    out.push_back(0);
    return out;
}

// The text after the five numbers of "info".
std::string status(const Saved& saved)
{
    const auto it = saved.states.find("info");
    if (it == saved.states.end())
        fail("a saved chunk has no info", "");
    size_t pos = 0;
    for (int i = 0; i < 5; ++i)
        pos = it->second.find(' ', pos) + 1;
    return it->second.substr(pos);
}

// The length line keeps six decimals and a start twelve digits, so a note that starts just below
// the end of a loop whose length has more decimals can start at or past the written length.
bool startsAtTheWrittenEnd(const std::string& patternText)
{
    const size_t lineEnd = patternText.find('\n');
    const double length = std::strtod(patternText.substr(0, lineEnd).c_str(), nullptr);
    size_t pos = patternText.find('\n', lineEnd + 1);
    while (pos != std::string::npos && pos + 1 < patternText.size()) {
        if (std::strtod(patternText.c_str() + pos + 1, nullptr) >= length)
            return true;
        pos = patternText.find('\n', pos + 1);
    }
    return false;
}

bool isParameterSymbol(const std::string& s)
{
    for (uint32_t i = 0; i < kestrilon::kInputParameterCount; ++i)
        if (s == kestrilon::kParameterSpecs[i].symbol)
            return true;
    return false;
}

// A parameter value the loader takes: a number and nothing else (any other fails the whole load).
bool isNumber(const std::string& value)
{
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    return end != value.c_str() && *end == '\0' && std::isfinite(number);
}

// A file name in the scratch folder made of a command value of the input.
std::string scratchPath(const std::string& value, const char* ending)
{
    std::string name = value.substr(0, 64);
    for (char& c : name)
        if (c == '/' || c == '.' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return scratch + "/" + name + ending;
}

// The input's key-value pairs as a well-formed project (parameters whose values are no numbers left
// out), with its own commands (exports aimed into the scratch folder), the four commands and record = 1
// among them at places the input decides; `expected` is the pattern its "pattern" states make.
std::vector<uint8_t> commandedProject(const std::vector<uint8_t>& input, std::string& expected)
{
    std::vector<std::string> all = testhost::chunkStrings(input);
    for (std::string& text : all) // no saver writes 0xFF, and the loader refuses a chunk that holds one
        std::replace(text.begin(), text.end(), '\xff', '?');
    std::vector<std::pair<std::string, std::string>> states, parameters;
    for (size_t k = 0; k + 1 < all.size(); k += 2) {
        const std::string& key = all[k];
        const std::string& value = all[k + 1];
        if (key == "pattern" || key == "info" || key == "notes" || key == "clear" || key == "undo")
            states.push_back({key, value});
        else if (key == "Export_midi" || key == "Export_wav") // as defused
            states.push_back({"e" + key.substr(1), scratchPath(value, key == "Export_wav" ? ".wav" : ".mid")});
        else if (isParameterSymbol(key) && isNumber(value))
            parameters.push_back({key, value});
    }
    const size_t seed = input.empty() ? 0 : input[0] + 7 * input.back() + input.size();
    const std::pair<std::string, std::string> commands[] = {{"export_midi", scratch + "/project.mid"},
                                                            {"export_wav", scratch + "/project.wav"},
                                                            {"clear", "1"},
                                                            {"undo", seed % 2 ? "1" : "0"}};
    for (size_t c = 0; c < 4; ++c) {
        const size_t at = (seed / (c + 1)) % (states.size() + 1);
        states.insert(states.begin() + static_cast<std::ptrdiff_t>(at), commands[c]);
    }
    parameters.insert(parameters.begin() + static_cast<std::ptrdiff_t>(seed % (parameters.size() + 1)),
                      {"record", "1"});

    // Of several "pattern" states the last counts; an empty one, or one that does not read, leaves the
    // pattern the instance had.
    expected = kResetPattern;
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
        if (it->first != "pattern")
            continue;
        try {
            if (!it->second.empty())
                expected = kestrilon::writePatternState(kestrilon::readPatternState(it->second));
        } catch (const std::exception&) {
        }
        break;
    }

    std::vector<uint8_t> out;
    put(out, "__dpf_state_begin__");
    for (const auto& kv : states) {
        put(out, kv.first);
        put(out, kv.second);
    }
    put(out, "__dpf_state_end__");
    put(out, "__dpf_parameters_begin__");
    for (const auto& kv : parameters) {
        put(out, kv.first);
        put(out, kv.second);
    }
    put(out, "__dpf_parameters_end__");
    out.push_back(0xFE);
    out.push_back(0);
    return out;
}

void expectNothingWritten()
{
    if (!std::filesystem::is_empty(scratch))
        fail("a project's command wrote a file", std::filesystem::directory_iterator(scratch)->path().string());
}

// A bass layer recorded into `commanded`, so that an undo would have something to bring back.
void recordLayer(ClapInstance& instance)
{
    instance.activate(48000.0, 384);
    const std::vector<float> line = signals::hummedLine({48, 51, 55, 53}, 0.42, 0.08).samples;
    std::vector<testhost::ParamEvent> events = {{0, kestrilon::kParamPart, 2},
                                                {0, kestrilon::kParamTempo, 120},
                                                {0, kestrilon::kParamBars, 1},
                                                {0, kestrilon::kParamRecord, 1}};
    std::vector<float> quiet(384, 0.0f), l(384), r(384);
    for (size_t pos = 0; pos + 384 <= line.size(); pos += 384) {
        instance.processStereo(line.data() + pos, line.data() + pos, l.data(), r.data(), 384, events);
        events.clear();
    }
    for (int i = 0; i < 2000; ++i) {
        instance.processStereo(quiet.data(), quiet.data(), l.data(), r.data(), 384);
        if (status(readSaved(instance.saveState())) == "Capa guardada. Elige otra parte para continuar.")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("the layer to undo was not recorded", "");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* path = std::getenv("KESTRILON_CLAP_MODULE");
    module = new ClapModule(path != nullptr ? path : KESTRILON_CLAP_MODULE);
    whole = new ClapInstance(*module);
    pieces = new ClapInstance(*module);
    back = new ClapInstance(*module);
    commanded = new ClapInstance(*module);
    char folder[] = "/tmp/kestrilon-chunkfuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        fail("no scratch folder", folder);
    scratch = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored); // only when empty: what a command wrote stays to be seen
    });
    recordLayer(*commanded);
    resetChunk = makeResetChunk();
    put(markChunk, "__dpf_state_begin__");
    put(markChunk, "pattern");
    put(markChunk, "no line feed");
    put(markChunk, "__dpf_state_end__");
    markChunk.push_back(0xFE);
    markChunk.push_back(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> chunk;
    chunk.reserve(size + 1); // never a null data(), which the test host's reader would hand to memcpy
    chunk.assign(data, data + size);
    defuseExports(chunk);

    whole->loadState(resetChunk);
    pieces->loadState(resetChunk);
    whole->loadState(chunk);
    pieces->loadState(chunk, 1 + size % 61);
    const std::vector<uint8_t> savedWhole = whole->saveState();
    const std::vector<uint8_t> savedPieces = pieces->saveState();
    if (savedPieces != savedWhole)
        fail("short reads load a different state",
             "whole reads:\n" + show(savedWhole) + "\nshort reads:\n" + show(savedPieces));

    const Saved first = readSaved(savedWhole);
    back->loadState(markChunk);
    back->loadState(savedWhole);
    const Saved second = readSaved(back->saveState());

    const std::string& pattern = first.states.at("pattern");
    if (!pattern.empty()) {
        if (status(second) != kMark) {
            if (startsAtTheWrittenEnd(pattern))
                return 0;
            fail("a saved project does not load back", show(savedWhole) + "\nstatus: " + status(second));
        }
        if (second.states.at("notes").substr(0, second.states.at("notes").find('\n')) !=
            first.states.at("notes").substr(0, first.states.at("notes").find('\n')))
            fail("a saved project loads back with other notes", show(savedWhole));
    }
    for (const auto& p : first.parameters) {
        const auto it = second.parameters.find(p.first);
        if (it == second.parameters.end())
            fail("a saved parameter is not saved again", p.first);
        const std::string expected = p.first == "record" ? "0" : p.second;
        if (it->second != expected)
            fail("a saved parameter loads back different",
                 p.first + ": " + p.second + " became " + it->second + "\n" + show(savedWhole));
    }

    // The same states with every command in them: they change nothing.
    if (++inputs % 256 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // three worker passes
        if (readSaved(commanded->saveState()).states.at("pattern") != lastExpected)
            fail("a project's clear or undo was carried out late", lastExpected);
    }
    std::string expectedPattern;
    const std::vector<uint8_t> project = commandedProject(chunk, expectedPattern);
    commanded->loadState(resetChunk);
    commanded->loadState(project, 1 + size % 37);
    const Saved afterCommands = readSaved(commanded->saveState());
    if (afterCommands.states.at("pattern") != expectedPattern)
        fail("a project with commands did not load the pattern it holds",
             show(project) + "\nexpected:\n" + expectedPattern + "\ngot:\n" + afterCommands.states.at("pattern"));
    if (afterCommands.parameters.at("record") != "0")
        fail("a project switched recording on", show(project));
    lastExpected = expectedPattern;
    expectNothingWritten();
    return 0;
}
