// DPF build settings: the plug-in's identity and the framework switches it needs.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND   "Quenmar"
#define DISTRHO_PLUGIN_NAME    "Quenmar Kestrilon"
#define DISTRHO_PLUGIN_URI     "https://quenmar.audio/kestrilon"
#define DISTRHO_PLUGIN_CLAP_ID "audio.quenmar.kestrilon"
#define DISTRHO_PLUGIN_LABEL   "QuenmarKestrilon"
// Four-character codes, packed by d_cconst where DPF needs numbers.
#define DISTRHO_PLUGIN_UNIQUE_ID     Qmks
#define DISTRHO_PLUGIN_BRAND_ID      Qnmr
#define DISTRHO_PLUGIN_VERSION_MAJOR 0
#define DISTRHO_PLUGIN_VERSION_MINOR 1
#define DISTRHO_PLUGIN_VERSION_MICRO 2

// The version and the unique id as texts, made from the settings above.
#define KESTRILON_TEXT_(x) #x
#define KESTRILON_TEXT(x)  KESTRILON_TEXT_(x)
#define KESTRILON_VERSION_TEXT                                                                                         \
    KESTRILON_TEXT(DISTRHO_PLUGIN_VERSION_MAJOR)                                                                       \
    "." KESTRILON_TEXT(DISTRHO_PLUGIN_VERSION_MINOR) "." KESTRILON_TEXT(DISTRHO_PLUGIN_VERSION_MICRO)
#define KESTRILON_UNIQUE_ID_TEXT KESTRILON_TEXT(DISTRHO_PLUGIN_UNIQUE_ID)

#define DISTRHO_PLUGIN_CLAP_FEATURES   "audio-effect", "synthesizer", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Tools"

#define DISTRHO_PLUGIN_NUM_INPUTS       2
#define DISTRHO_PLUGIN_NUM_OUTPUTS      2
#define DISTRHO_PLUGIN_IS_SYNTH         0
#define DISTRHO_PLUGIN_IS_RT_SAFE       1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT  0
#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0
#define DISTRHO_PLUGIN_WANT_PROGRAMS    0
#define DISTRHO_PLUGIN_WANT_LATENCY     0
#define DISTRHO_PLUGIN_WANT_STATE       1
#define DISTRHO_PLUGIN_WANT_FULL_STATE  1
// The longest saved value the plug-in reads (a "pattern", kMaxPatternStateSize): DPF's state loaders
// keep no more of a longer key or value than shows that it is too long.
#define DISTRHO_PLUGIN_STATE_MAX_STRING_LENGTH 2001024
// The loop runs on the plug-in's own tempo; the host transport is requested but never read.
#define DISTRHO_PLUGIN_WANT_TIMEPOS                        1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS                  1
#define DISTRHO_PLUGIN_WANT_PARAMETER_VALUE_CHANGE_REQUEST 1

#define DISTRHO_PLUGIN_HAS_UI     1
#define DISTRHO_UI_USE_NANOVG     1
#define DISTRHO_UI_USER_RESIZABLE 1
// The size the editor opens at: hosts ask for it before the editor exists and make their window so.
#define DISTRHO_UI_DEFAULT_WIDTH  920
#define DISTRHO_UI_DEFAULT_HEIGHT 653
#define DISTRHO_UI_FILE_BROWSER   1

#endif
