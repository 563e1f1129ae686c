// A host that calls the built CLAP module with ids, buffers and streams it should not. Each row is one
// such call: it must be ignored or refused, write nothing where it should not, and leave the instance
// working with its loop and parameters as they were. Run under AddressSanitizer and UBSan too.
#include "Chunk.h"
#include "ClapHost.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using testhost::ClapInstance;
using testhost::ParamEvent;

namespace {

// Every instance is activated with this block size, and every block these rows hand over has this
// many frames, so the Buffers channels are sized to it.
constexpr uint32_t kBlock = 256;
// Each row's fresh instance loads this pattern first; after the row, the saved "pattern" state
// must equal it byte for byte, whatever the row did.
const std::string kLoop = "16.000000\n96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n";
// None of these ids names a parameter: the first is one past the last id, and the last is the
// largest 32-bit value.
const std::vector<clap_id> kUnknownIds = {kestrilon::kParameterCount, 40, 100000, 0xffffffffu};

// Buffers for one block: what the host hands over may not match the ports; outputs start as 7 so that a
// refused block can be seen to have written nothing.
struct Buffers {
    // Sixteen channels let inputs start at channel 0 and outputs at 8 without overlapping, even in
    // the case with eight channels on each side. The 7.0 fill is what untouched() looks for.
    std::vector<std::vector<float>> channels = std::vector<std::vector<float>>(16, std::vector<float>(kBlock, 7.0f));
    std::vector<float*> pointers;

    // The pointers are taken once, after all channels exist, and channels is never resized
    // afterwards, so they stay valid for the object's lifetime.
    Buffers()
    {
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
    // `count` channels from `first`, as one CLAP buffer.
    clap_audio_buffer_t buffer(uint32_t first, uint32_t count)
    {
        // Zero-initialised, so every field but the two set below (latency, constant mask, 64-bit
        // data) is zero or null.
        clap_audio_buffer_t b{};
        // The buffer points into pointers rather than copying it, so a later change to pointers[c]
        // changes what an already-built buffer hands over. first + count must not exceed 16.
        b.data32 = pointers.data() + first;
        b.channel_count = count;
        return b;
    }
    bool untouched(uint32_t first, uint32_t count) const
    {
        // A range passes only if every sample is still exactly 7.0; any write of a different value
        // fails it.
        for (uint32_t c = first; c < first + count; ++c)
            if (!std::all_of(channels[c].begin(), channels[c].end(), [](float x) { return x == 7.0f; }))
                return false;
        return true;
    }
};

// Only ids below kInputParameterCount are read; the ids from there up to kParameterCount are the
// outputs, which the host may not write.
std::vector<double> parameterValues(const ClapInstance& instance)
{
    std::vector<double> values;
    for (uint32_t i = 0; i < kestrilon::kInputParameterCount; ++i)
        values.push_back(instance.paramValue(i));
    return values;
}

// A stream that hands over the chunk in reads of `step` bytes and reports `extra` bytes more than that.
bool loadOverstated(const ClapInstance& instance, const std::vector<uint8_t>& bytes, size_t step, int64_t extra)
{
    // The reader's position and limits live on this stack frame and reach the callback through
    // ctx, since the callback is a captureless lambda.
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t step;
        int64_t extra;
        size_t pos = 0;
    } reader{&bytes, step, extra};
    clap_istream_t stream{};
    stream.ctx = &reader;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        Reader* r = static_cast<Reader*>(s->ctx);
        // Each read copies the smallest of what was asked, step and what remains, so at most step
        // bytes, and 0 once the chunk is used up.
        const size_t n = std::min({static_cast<size_t>(size), r->step, r->bytes->size() - r->pos});
        std::memcpy(buffer, r->bytes->data() + r->pos, n);
        r->pos += n;
        // Every non-empty read overstates its count by extra. With step 64 and extra 4096, a read
        // copies 64 bytes but reports 4160; the read at the end still reports 0.
        return static_cast<int64_t>(n) + (n > 0 ? r->extra : 0);
    };
    // The state extension is called directly, with this stream in place of the one the host helper
    // would build.
    return instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(instance.plugin(), &stream);
}

struct Row {
    const char* what;
    std::function<void(ClapInstance&)> call;
    // Each pair is (parameter index, plain value) and overwrites that entry of the expected values
    // before the row runs.
    std::vector<std::pair<uint32_t, double>> changed; // parameters the row sets on purpose
};

} // namespace

TEST(HostileHost, EveryCallIsIgnoredOrRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto params = [](const ClapInstance& i) { return i.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS); };
    // All events are at time 0 with value 1.0, except the tempo event at time 1.
    std::vector<ParamEvent> unknownEvents;
    for (clap_id id = kestrilon::kInputParameterCount; id < kestrilon::kParameterCount; ++id)
        unknownEvents.push_back({0, id, 1.0}); // the outputs are not the host's to write
    for (clap_id id : kUnknownIds)
        unknownEvents.push_back({0, id, 1.0});
    // The rows using this list expect tempo 150 afterwards, so ignoring an unknown or output id
    // must not stop the plug-in from handling the rest of the queue.
    unknownEvents.push_back({1, kestrilon::kParamTempo, 150.0}); // and a known one after them all

    const std::vector<Row> rows = {
        {"process with events of unknown ids",
         [&](ClapInstance& i) {
             Buffers b;
             // Stereo in on channels 0–1 and stereo out on 2–3, the layout the closing checks show
             // is accepted.
             clap_audio_buffer_t in = b.buffer(0, 2), out = b.buffer(2, 2);
             EXPECT_EQ(i.processBuffers(&in, 1, &out, 1, kBlock, unknownEvents), CLAP_PROCESS_CONTINUE);
         },
         {{kestrilon::kParamTempo, 150.0}}},
        {"params.flush with events of unknown ids",
         [&](ClapInstance& i) { i.flushParams(unknownEvents); },
         {{kestrilon::kParamTempo, 150.0}}},
        {"params queries of unknown ids",
         [&](ClapInstance& i) {
             // For each unknown id, all four queries must report failure.
             const clap_plugin_params_t* p = params(i);
             for (clap_id id : kUnknownIds) {
                 SCOPED_TRACE(id);
                 clap_param_info_t info{};
                 EXPECT_FALSE(p->get_info(i.plugin(), id, &info));
                 double value = -5.0;
                 EXPECT_FALSE(p->get_value(i.plugin(), id, &value));
                 char text[64] = "";
                 EXPECT_FALSE(p->value_to_text(i.plugin(), id, 1.0, text, sizeof text));
                 EXPECT_FALSE(p->text_to_value(i.plugin(), id, "1", &value));
             }
         },
         {}},
        {"value_to_text of values that are no number or beyond the range",
         [&](ClapInstance& i) {
             const clap_plugin_params_t* p = params(i);
             char text[64] = "";
             // Values that are not finite are refused outright for both parameters.
             for (double value : {nan, inf, -inf}) {
                 EXPECT_FALSE(p->value_to_text(i.plugin(), kestrilon::kParamPart, value, text, sizeof text));
                 EXPECT_FALSE(p->value_to_text(i.plugin(), kestrilon::kParamGate, value, text, sizeof text));
             }
             // Finite values far out of range are instead shown at an end of the range: 1e30 shows
             // part as "3", -1e30 shows tempo as "50 BPM", and 1e300 shows gate as "-12.0 dB".
             ASSERT_TRUE(p->value_to_text(i.plugin(), kestrilon::kParamPart, 1e30, text, sizeof text));
             EXPECT_STREQ(text, "3");
             ASSERT_TRUE(p->value_to_text(i.plugin(), kestrilon::kParamTempo, -1e30, text, sizeof text));
             EXPECT_STREQ(text, "50 BPM");
             ASSERT_TRUE(p->value_to_text(i.plugin(), kestrilon::kParamGate, 1e300, text, sizeof text));
             EXPECT_STREQ(text, "-12.0 dB");
         },
         {}},
        {"text_to_value of texts that are no value of the parameter",
         [&](ClapInstance& i) {
             const clap_plugin_params_t* p = params(i);
             for (const char* text :
                  {"", " ", "abc", "dB", "-42 dBx", "96 BPM BPM", "12 %", "nan", "inf dB", "1e400", "7,5 dB", "--3"}) {
                 SCOPED_TRACE(text);
                 double value = -5.0;
                 EXPECT_FALSE(p->text_to_value(i.plugin(), kestrilon::kParamGate, text, &value));
                 // A refused text must leave the output untouched, so a parse that fails halfway
                 // cannot write a partial result.
                 EXPECT_EQ(value, -5.0);
             }
             double value = -5.0;
             // A null text is refused like any unparsable one.
             EXPECT_FALSE(p->text_to_value(i.plugin(), kestrilon::kParamGate, nullptr, &value));
         },
         {}},
        {"buffers that do not match the ports",
         [&](ClapInstance& i) {
             struct Case {
                 const char* what;
                 std::vector<std::pair<uint32_t, uint32_t>> ins, outs; // (first channel, count) per buffer
             };
             // Each case differs from stereo in and stereo out in one respect only, by channel
             // count or buffer count, and each must be refused.
             const Case cases[] = {
                 {"8 input channels", {{0, 8}}, {{8, 2}}},
                 {"1 input channel", {{0, 1}}, {{8, 2}}},
                 {"3 input channels", {{0, 3}}, {{8, 2}}},
                 {"no input buffer", {}, {{8, 2}}},
                 {"two input buffers of one channel", {{0, 1}, {1, 1}}, {{8, 2}}},
                 {"8 output channels", {{0, 2}}, {{8, 8}}},
                 {"no output buffer", {{0, 2}}, {}},
             };
             for (const Case& c : cases) {
                 SCOPED_TRACE(c.what);
                 Buffers b;
                 std::vector<clap_audio_buffer_t> ins, outs;
                 for (const auto& x : c.ins)
                     ins.push_back(b.buffer(x.first, x.second));
                 for (const auto& x : c.outs)
                     outs.push_back(b.buffer(x.first, x.second));
                 EXPECT_EQ(i.processBuffers(ins.data(), static_cast<uint32_t>(ins.size()), outs.data(),
                                            static_cast<uint32_t>(outs.size()), kBlock),
                           CLAP_PROCESS_ERROR);
                 // Checking all of channels 8–15 covers both the two- and the eight-channel output
                 // layouts.
                 EXPECT_TRUE(b.untouched(8, 8));
             }
         },
         {}},
        {"buffers with missing channels",
         [&](ClapInstance& i) {
             Buffers b;
             clap_audio_buffer_t in = b.buffer(0, 2), out = b.buffer(8, 2);
             // Says two channels but gives no channel list.
             clap_audio_buffer_t none{};
             none.channel_count = 2; // and no channel list
             EXPECT_EQ(i.processBuffers(&none, 1, &out, 1, kBlock), CLAP_PROCESS_ERROR);
             EXPECT_EQ(i.processBuffers(&in, 1, &none, 1, kBlock), CLAP_PROCESS_ERROR);
             // The input buffer was built earlier but still reads pointers, so this removes its
             // right channel.
             b.pointers[1] = nullptr;
             EXPECT_EQ(i.processBuffers(&in, 1, &out, 1, kBlock), CLAP_PROCESS_ERROR);
             // None of the three refused calls may write to the output channels.
             EXPECT_TRUE(b.untouched(8, 2));
         },
         {}},
        {"process with transports whose time signature has no beats",
         [&](ClapInstance& i) {
             // Both transports have a zero numerator, so no beats in a bar; the second also has a
             // zero denominator.
             for (uint16_t denominator : {uint16_t(4), uint16_t(0)}) {
                 clap_event_transport_t transport{};
                 transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
                 transport.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO |
                                   CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
                 transport.tempo = 120.0;
                 // CLAP beat positions are fixed point with 2^31 per beat, so this is beat 13.
                 transport.song_pos_beats = int64_t(13) << 31;
                 transport.tsig_num = 0;
                 transport.tsig_denom = denominator;
                 i.setTransport(&transport);
                 Buffers b;
                 clap_audio_buffer_t in = b.buffer(0, 2), out = b.buffer(2, 2);
                 EXPECT_EQ(i.processBuffers(&in, 1, &out, 1, kBlock), CLAP_PROCESS_CONTINUE);
                 // The transport is cleared so the closing checks after the row run without it.
                 i.setTransport(nullptr);
             }
         },
         {}},
        {"a stream that claims more bytes than it delivered",
         [&](ClapInstance& i) {
             // Reads come in 64-byte pieces, each overstated by 4096 bytes; the load must fail,
             // and the loop check afterwards shows it left the previous pattern in place.
             EXPECT_FALSE(loadOverstated(i, testhost::stateChunk({{"pattern", "8.000000\n96 4 4 0\n"}}), 64, 4096));
         },
         {}},
        {"a value longer than any the plug-in reads, then a parameter",
         [&](ClapInstance& i) {
             std::string huge = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";
             // A valid start padded with spaces to five million bytes, past what the plug-in reads
             // for a value.
             huge.resize(5000000, ' ');
             i.loadState(testhost::stateChunk({{"pattern", huge}}, {{"tempo", "121"}}), 300);
             // The oversized state is refused with this status, yet the tempo that follows it is
             // still applied, as the row's expected change to 121 requires.
             EXPECT_EQ(testhost::infoStatus(testhost::chunkStates(i.saveState()).at("info")),
                       "Estado demasiado grande.");
         },
         {{kestrilon::kParamTempo, 121.0}}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh instance per row, so no row's effects reach the next.
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.activate(48000.0, kBlock));
        ASSERT_TRUE(instance.loadState(testhost::stateChunk({{"pattern", kLoop}})));
        // Taken after the loop has loaded, so it holds the values each row must leave as they
        // were, apart from its listed changes.
        std::vector<double> expected = parameterValues(instance);
        for (const auto& c : row.changed)
            expected[c.first] = c.second;

        row.call(instance);

        EXPECT_EQ(parameterValues(instance), expected);
        EXPECT_EQ(testhost::chunkStates(instance.saveState()).at("pattern"), kLoop);
        // Still working: a stereo block is processed, and a mono one still refused.
        Buffers b;
        clap_audio_buffer_t in = b.buffer(0, 2), out = b.buffer(2, 2), mono = b.buffer(4, 1);
        EXPECT_EQ(instance.processBuffers(&in, 1, &out, 1, kBlock), CLAP_PROCESS_CONTINUE);
        // At least one output sample must differ from 7.0, which shows the instance actually wrote
        // the block.
        EXPECT_FALSE(b.untouched(2, 2));
        // Mono input must still be refused after the row, so the row has not loosened the port
        // checks.
        EXPECT_EQ(instance.processBuffers(&mono, 1, &out, 1, kBlock), CLAP_PROCESS_ERROR);
        double value = 0.0;
        // The tempo parameter must still answer a query.
        EXPECT_TRUE(params(instance)->get_value(instance.plugin(), kestrilon::kParamTempo, &value));
    }
}
