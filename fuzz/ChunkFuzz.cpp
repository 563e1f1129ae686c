// Arbitrary bytes handed to the built CLAP module as a saved project, through the state extension:
// once in one read and once in short reads, which must come to the same saved state; and what the
// plug-in then saves must load into another instance with the same pattern and parameters (record
// always ends off). The command keys are defused first, so that an input never writes files or leaves
// work to the worker thread, whose timing would make the outcome vary from run to run.
//
// The instances live for the whole run (destroying one waits for its worker's 10 ms sleep, which
// would bound the run to a few dozen inputs a second); before every input they are brought back to
// the same pattern and parameters by a chunk of their own.
#include "ClapHost.h"
#include "Parameters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using testhost::ClapInstance;
using testhost::ClapModule;

namespace {

ClapModule* module = nullptr;
ClapInstance* whole = nullptr;
ClapInstance* pieces = nullptr;
ClapInstance* back = nullptr;
std::vector<uint8_t> resetChunk;
std::vector<uint8_t> markChunk;

// A saved pattern always has its line feed, so a load of one never ends with this status.
const char* const kMark = "Estado incompleto.";

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", what, detail.c_str());
    std::abort();
}

// "clear", "undo", "export_midi" and "export_wav" cannot be keys any more once their first letter is
// upper case.
void defuseCommands(std::vector<uint8_t>& bytes)
{
    for (const char* word : {"clear", "undo", "export_"}) {
        const size_t n = std::strlen(word);
        for (size_t i = 0; i + n <= bytes.size(); ++i)
            if (std::memcmp(bytes.data() + i, word, n) == 0)
                bytes[i] = static_cast<uint8_t>(word[0] - 'a' + 'A');
    }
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

// One pattern and every input parameter at its default, as DPF writes them.
std::vector<uint8_t> makeResetChunk()
{
    std::vector<uint8_t> out;
    put(out, "__dpf_state_begin__");
    put(out, "pattern");
    put(out, "16.000000\n120 4 4 3\n0 1 60 100 0 0 0\n4 2 48 90 1 1 0\n8.5 0.2 36 110 9 2 0\n");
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* path = std::getenv("KESTRILON_CLAP_MODULE");
    module = new ClapModule(path != nullptr ? path : KESTRILON_CLAP_MODULE);
    whole = new ClapInstance(*module);
    pieces = new ClapInstance(*module);
    back = new ClapInstance(*module);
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
    defuseCommands(chunk);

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
    return 0;
}
