// The host chunk as DPF writes it: NUL-separated keys and values between begin/end markers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testhost {

struct ChunkContents {
    std::map<std::string, std::string> states;     // by key
    std::map<std::string, std::string> parameters; // by symbol, as text
};

// The strings of a chunk as DPF's loader splits them: ended by NUL, the whole ended by a 0xFE where a
// string begins.
inline std::vector<std::string> chunkStrings(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> strings;
    std::string current;
    for (uint8_t b : bytes) {
        if (b == 0xFE && current.empty())
            break;
        if (b == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(b);
        }
    }
    return strings;
}

// Splits a saved chunk into its states and parameters.
inline ChunkContents parseChunk(const std::vector<uint8_t>& bytes)
{
    const std::vector<std::string> strings = chunkStrings(bytes);
    ChunkContents contents;
    std::map<std::string, std::string>* target = nullptr;
    for (size_t i = 0; i < strings.size(); ++i) {
        if (strings[i] == "__dpf_state_begin__")
            target = &contents.states;
        else if (strings[i] == "__dpf_parameters_begin__")
            target = &contents.parameters;
        else if (strings[i] == "__dpf_state_end__" || strings[i] == "__dpf_parameters_end__")
            target = nullptr;
        else if (target != nullptr && i + 1 < strings.size()) {
            (*target)[strings[i]] = strings[i + 1];
            ++i;
        }
    }
    return contents;
}

inline std::map<std::string, std::string> chunkStates(const std::vector<uint8_t>& bytes)
{
    return parseChunk(bytes).states;
}

// A chunk that carries the given states (and parameters, by symbol): what a host hands the plug-in
// when it loads a project.
inline std::vector<uint8_t> stateChunk(const std::vector<std::pair<std::string, std::string>>& states,
                                       const std::vector<std::pair<std::string, std::string>>& parameters = {})
{
    std::vector<uint8_t> out;
    auto put = [&out](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    put("__dpf_state_begin__");
    for (const auto& kv : states) {
        put(kv.first);
        put(kv.second);
    }
    put("__dpf_state_end__");
    if (!parameters.empty()) {
        put("__dpf_parameters_begin__");
        for (const auto& kv : parameters) {
            put(kv.first);
            put(kv.second);
        }
        put("__dpf_parameters_end__");
    }
    out.push_back(0xFE);
    out.push_back(0);
    return out;
}

// How a host's stream goes wrong once a load reaches a given byte of the chunk.
enum class StreamFault {
    Fails,             // the read reports an error, and so does every read after it
    Ends,              // the stream ends there
    ClaimsUnread,      // the read delivers the bytes before it but reports as many as were asked
    ClaimsBeyondAsked, // the read delivers the bytes before it but reports more than were asked
    ClaimsNegative,    // the read reports a negative count
};

inline const char* faultName(StreamFault fault)
{
    switch (fault) {
    case StreamFault::Fails:
        return "fails";
    case StreamFault::Ends:
        return "ends";
    case StreamFault::ClaimsUnread:
        return "claims bytes it did not deliver";
    case StreamFault::ClaimsBeyondAsked:
        return "claims more than was asked";
    case StreamFault::ClaimsNegative:
        return "claims a negative count";
    }
    return "?";
}

// The chunk as a host's stream hands it over, in reads of at most `limit` bytes (0: as many as asked),
// going wrong at byte `at` as `fault` says; the lies are told once, the reads after them go on.
struct FaultyStream {
    const std::vector<uint8_t>* bytes;
    size_t limit;
    StreamFault fault;
    size_t at;
    size_t pos = 0;
    bool struck = false;

    // Fills `buffer` for a read of `asked` bytes; the count the host reports, -1 for an error.
    int64_t read(void* buffer, size_t asked)
    {
        size_t n = std::min(asked, bytes->size() - pos);
        if (limit != 0)
            n = std::min(n, limit);
        if (struck && (fault == StreamFault::Fails || fault == StreamFault::Ends))
            return fault == StreamFault::Fails ? -1 : 0;
        const bool strikes = !struck && pos + n > at;
        if (strikes)
            n = at - pos;
        if (n > 0)
            std::memcpy(buffer, bytes->data() + pos, n);
        pos += n;
        if (!strikes)
            return static_cast<int64_t>(n);
        struck = true;
        switch (fault) {
        case StreamFault::Fails:
            return -1;
        case StreamFault::Ends:
            return static_cast<int64_t>(n);
        case StreamFault::ClaimsUnread:
            return static_cast<int64_t>(asked);
        case StreamFault::ClaimsBeyondAsked:
            return static_cast<int64_t>(asked) + 4096;
        case StreamFault::ClaimsNegative:
            return -5;
        }
        return -1;
    }
};

// The chunk with its "pattern" state replaced: the host's way to hand the processor a saved loop.
inline std::vector<uint8_t> withPatternState(const std::vector<uint8_t>& chunk, const std::string& pattern)
{
    std::vector<std::string> strings = testhost::chunkStrings(chunk);
    bool inStates = false;
    for (size_t i = 0; i + 1 < strings.size(); ++i) {
        if (strings[i] == "__dpf_state_begin__")
            inStates = true;
        else if (strings[i] == "__dpf_state_end__")
            inStates = false;
        else if (inStates && strings[i] == "pattern")
            strings[i + 1] = pattern;
        else if (inStates)
            ++i; // skip the value of another key
    }
    std::vector<uint8_t> out;
    for (const std::string& str : strings) {
        out.insert(out.end(), str.begin(), str.end());
        out.push_back(0);
    }
    out.push_back(0xFE);
    out.push_back(0);
    return out;
}

// The status message at the end of the "info" text.
inline std::string infoStatus(const std::string& info)
{
    size_t pos = 0;
    for (int i = 0; i < 5 && pos != std::string::npos; ++i) {
        pos = info.find(' ', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    return pos == std::string::npos ? std::string() : info.substr(pos);
}

} // namespace testhost
