// The Wireshark 4.0 codec plugin: registers the EVRC decoder under the RTP
// encoding names of its three payload formats, so that the RTP Player,
// sharkd and tshark decode EVRC streams (docs/wireshark.md).
//
// Wireshark finds the codec of a stream by the encoding name its SDP binds
// to the payload type (case-sensitively), and keeps one codec context per
// payload type of each stream it decodes: a context is one stream's decoder.
#include <cstddef>
#include <mutex>

#include <ws_version.h>
#include <wsutil/codecs.h>
#include <wsutil/wslog.h>

#include "codebooks.h"
#include "codec_registration.h"
#include "stream_decoder.h"

#define ZEEVRC_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace {

using zeevrc::rtp::PayloadFormat;
using zeevrc::wireshark::StreamDecoder;

constexpr const char* kLogDomain = "zeEVRCDec";

const zeEVRCCodebookSet* codebooks() {
    const auto& choice = zeevrc::wireshark::processCodebooks();
    static std::once_flag logged;
    std::call_once(logged, [&choice] {
        if (!choice.note.empty()) {
            ws_log(kLogDomain, choice.warning ? LOG_LEVEL_WARNING : LOG_LEVEL_INFO, "%s", choice.note.c_str());
        }
    });
    return choice.set.get();
}

void* createDecoder(PayloadFormat format) {
    try {
        return StreamDecoder::create(format, codebooks());
    } catch (...) {  // out of memory while reading the codebook file
        return nullptr;
    }
}

void* initBundled() { return createDecoder(PayloadFormat::Bundled); }
void* initHeaderFree() { return createDecoder(PayloadFormat::HeaderFree); }
void* initCompact() { return createDecoder(PayloadFormat::Compact); }

void release(void* context) { delete static_cast<StreamDecoder*>(context); }

unsigned channels(void*) { return 1; }
unsigned frequency(void*) { return 8000; }

size_t decode(void* context, const void* input, size_t inputSize, void* output, size_t* outputSize) {
    if (context == nullptr) {  // its creation failed: no audio
        if (output != nullptr && outputSize != nullptr) {
            *outputSize = 0;
        }
        return 0;
    }
    return static_cast<StreamDecoder*>(context)->decode(input, inputSize, output, outputSize);
}

void registerAll() { zeevrc::wireshark::registerCodecs(); }

}  // namespace

bool zeevrc::wireshark::registerCodecs() {
    // Wireshark matches the SDP's name exactly, but encoding names are
    // case-insensitive and some SDP writes them in lower case: both
    // spellings are registered. Each name is tried even when one fails.
    struct Name {
        const char* name;
        codec_init_fn init;
    };
    static constexpr Name kNames[] = {
        {"EVRC", initBundled}, {"EVRC0", initHeaderFree}, {"EVRC1", initCompact},
        {"evrc", initBundled}, {"evrc0", initHeaderFree}, {"evrc1", initCompact},
    };
    bool all = true;
    for (const Name& n : kNames) {
        all = register_codec(n.name, n.init, release, channels, frequency, decode) != FALSE && all;
    }
    return all;
}

extern "C" {

ZEEVRC_PLUGIN_EXPORT extern const char plugin_version[] = ZEEVRC_VERSION;
ZEEVRC_PLUGIN_EXPORT extern const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
ZEEVRC_PLUGIN_EXPORT extern const int plugin_want_minor = WIRESHARK_VERSION_MINOR;

ZEEVRC_PLUGIN_EXPORT void plugin_register(void);
void plugin_register(void) {
    static const codecs_plugin plugin = {registerAll};
    codecs_register_plugin(&plugin);
}

}  // extern "C"
