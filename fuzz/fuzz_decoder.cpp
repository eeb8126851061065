// Fuzz target "decoder": the public C API driven by a call pattern taken
// from the input (decoder_script.h): packets of any rate byte and any
// length, absent arguments, output buffers of any size and alignment,
// postfilter switches, Get and Set with any identifier, several instances,
// instances destroyed and created again.
//
// Every instance has a twin that receives only the calls that succeed. The
// target aborts as soon as one of these does not hold:
//  - every call returns the code of the first failing check, in the
//    documented order (computed here from the arguments);
//  - an accepted packet consumes exactly its rate's length and yields 320
//    bytes; every one of them is written (main and twin buffers start with
//    different fill bytes and must end equal); bytes of the output buffer
//    beyond 320 are untouched; the format record is filled in;
//  - a rejected call changes nothing: neither record's fields, the format
//    record or any output byte, and the instance stays byte-identical to
//    its twin, which never saw the call;
//  - Get returns 1, 8000 and the stored postfilter switch, sign-extended
//    from its low 16 bits; a failed Get stores nothing;
//  - after every packet the instance keeps its invariants (state_invariants.h)
//    and frameCount equals the number of packets it accepted.
// The host buffers are allocated to the byte: the decoder may read at most
// the packet (or what the length field claims, if less) and AddressSanitizer
// reports anything beyond.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder_script.h"
#include "interface/decoder_state.h"
#include "packet/bit_reader.h"
#include "state_invariants.h"
#include "zeEVRCDec.h"

namespace {

using namespace zeevrc::fuzz;

constexpr std::uint32_t kOutputBytes = 320;
constexpr std::uint32_t kGuardBytes = 32;  // checked room behind the 320 bytes
constexpr std::uint8_t kMainFill = 0xA5;
constexpr std::uint8_t kTwinFill = 0x5A;
constexpr std::int32_t kUntouched = 0x5EED5EED;
constexpr int kMaxInstances = 4;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t le(int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct Instance {
    DecoderHandle* main = nullptr;
    DecoderHandle* twin = nullptr;
    std::int16_t postfilter = 1;  // the switch as Set stored it
    std::uint32_t accepted = 0;   // packets decoded since creation
};

bool validRate(std::uint8_t rate) { return rate == 0 || rate == 1 || rate == 3 || rate == 4; }

class Session {
public:
    explicit Session(Input& in) : in_(in) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() {
        for (int i = 0; i < count_; ++i) {
            destroy(instances_[static_cast<std::size_t>(i)]);
        }
    }

    void run() {
        count_ = 1 + (in_.byte() & 3);
        for (int i = 0; i < count_; ++i) {
            create(instances_[static_cast<std::size_t>(i)]);
        }
        while (!in_.empty()) {
            ++step_;
            const std::uint8_t c = in_.byte();
            Instance& inst = instances_[static_cast<std::size_t>((c >> 4) % count_)];
            switch (commandKind(c)) {
                case Command::kProcess: process(inst); break;
                case Command::kSet: set(inst); break;
                case Command::kGet: get(inst); break;
                case Command::kRecreate:
                    destroy(inst);
                    create(inst);
                    break;
                case Command::kNullCall: nullCall(); break;
            }
            for (int i = 0; i < count_; ++i) {
                sameAsTwin(instances_[static_cast<std::size_t>(i)]);
            }
        }
    }

private:
    void check(bool ok, const char* what) const {
        if (!ok) {
            std::fprintf(stderr, "fuzz_decoder: command %lu: %s\n", step_, what);
            std::abort();
        }
    }

    void create(Instance& inst) {
        check(zeEVRCDecInit(&inst.main) == ZE_ERR_NONE && inst.main != nullptr, "Init succeeds");
        check(zeEVRCDecInit(&inst.twin) == ZE_ERR_NONE && inst.twin != nullptr, "Init succeeds");
        inst.postfilter = 1;
        inst.accepted = 0;
    }

    void destroy(Instance& inst) {
        if (inst.main != nullptr) {
            check(zeEVRCDecUninit(inst.main) == ZE_ERR_NONE, "Uninit succeeds");
            check(zeEVRCDecUninit(inst.twin) == ZE_ERR_NONE, "Uninit succeeds");
        }
        inst.main = nullptr;
        inst.twin = nullptr;
    }

    void sameAsTwin(const Instance& inst) const {
        check(std::memcmp(inst.main->state, inst.twin->state, sizeof(zeevrc::DecoderState)) == 0,
              "DecoderState equals the twin's");
        check(std::memcmp(inst.main->params, inst.twin->params, sizeof(zeevrc::FrameParams)) == 0,
              "FrameParams equals the twin's");
    }

    void process(Instance& inst) {
        const std::uint8_t flags = in_.byte();
        Absent absent = Absent::kNone;
        if ((flags & kAbsentArgument) != 0) {
            absent = static_cast<Absent>(in_.byte() % 6);
        }
        const std::uint8_t inputMode = flags & kInputLengthMask;
        std::uint32_t inputArg = 0;
        if (inputMode == kInputShort || inputMode == kInputLonger) {
            inputArg = in_.byte();
        } else if (inputMode == kInputAny) {
            inputArg = in_.le(4);
        }
        const std::uint8_t outputMode = (flags >> kOutputModeShift) & 3;
        std::uint32_t outputLength = kOutputBytes;
        if (outputMode == kOutputLarger) {
            outputLength = kOutputBytes + in_.byte();
        } else if (outputMode == kOutputAny16) {
            outputLength = in_.le(2);
        } else if (outputMode == kOutputAny32) {
            outputLength = in_.le(4);
        }

        std::array<std::uint8_t, 23> packet{};
        packet[0] = in_.byte();
        const std::uint8_t rate = packet[0];
        // Packet length of the rate; a rejected rate byte has only itself.
        const std::uint32_t packetLength = validRate(rate) ? zeevrc::kPacketLength[rate] : 1;
        for (std::uint32_t i = 1; i < packetLength; ++i) {
            packet[i] = in_.byte();
        }
        std::uint32_t inputLength = packetLength;
        if (inputMode == kInputShort) {
            inputLength = inputArg % packetLength;
        } else if (inputMode == kInputLonger) {
            inputLength = packetLength + 1 + inputArg;
        } else if (inputMode == kInputAny) {
            inputLength = inputArg;
        }

        // The decoder may read the packet, or what the length claims if that
        // is less: exactly those bytes exist.
        const std::uint32_t readable = std::min(inputLength, packetLength);
        std::unique_ptr<std::uint8_t[]> inBytes(new std::uint8_t[readable]);
        std::copy(packet.begin(), packet.begin() + readable, inBytes.get());

        // The decoder may write 320 bytes; behind them up to kGuardBytes more
        // exist and must stay as they were.
        const std::uint32_t room = std::min(outputLength, kOutputBytes + kGuardBytes);
        const std::uint32_t offset = (flags & kMisalignedOutput) != 0 ? 1 : 0;
        std::unique_ptr<std::uint8_t[]> outBytes(new std::uint8_t[room + offset]);
        std::fill(outBytes.get(), outBytes.get() + room + offset, kMainFill);

        std::uint8_t* inPtr = absent == Absent::kInputBuffer ? nullptr : inBytes.get();
        std::uint8_t* outPtr = absent == Absent::kOutputBuffer ? nullptr : outBytes.get() + offset;
        CodecBuffer input{inPtr, inputLength};
        CodecBuffer output{outPtr, outputLength};
        AudioFormat format{kUntouched, kUntouched, kUntouched};
        const bool withFormat = (flags & kNoFormat) == 0;

        zeEVRCResult expected = ZE_ERR_NONE;
        if (absent == Absent::kHandle || absent == Absent::kInputRecord || absent == Absent::kOutputRecord) {
            expected = ZE_ERR_INVALID_ARG;
        } else if (absent == Absent::kInputBuffer) {
            expected = ZE_ERR_INVALID_ARG;
        } else if (inputLength == 0) {
            expected = ZE_ERR_INPUT_TOO_SHORT;
        } else if (!validRate(rate)) {
            expected = ZE_ERR_EVRC_INVALID_RATE;
        } else if (static_cast<std::int32_t>(inputLength) < static_cast<std::int32_t>(packetLength)) {
            expected = ZE_ERR_INPUT_TOO_SHORT;
        } else if (absent == Absent::kOutputBuffer || outputLength < kOutputBytes) {
            expected = ZE_ERR_OUTPUT_TOO_SMALL;
        }

        const zeEVRCResult r =
            zeEVRCDecProcess(absent == Absent::kHandle ? nullptr : inst.main,
                             absent == Absent::kInputRecord ? nullptr : &input,
                             absent == Absent::kOutputRecord ? nullptr : &output, withFormat ? &format : nullptr);
        check(r == expected, "Process returns the code of the first failing check");
        check(input.buffer == inPtr && output.buffer == outPtr, "Process leaves the buffer pointers");

        const std::uint8_t* written = outBytes.get() + offset;
        if (r != ZE_ERR_NONE) {
            check(input.length == inputLength && output.length == outputLength,
                  "a rejected packet leaves both length fields");
            check(format.sampleRate == kUntouched && format.channels == kUntouched &&
                      format.bitsPerSample == kUntouched,
                  "a rejected packet leaves the format record");
            check(std::all_of(outBytes.get(), outBytes.get() + room + offset,
                              [](std::uint8_t b) { return b == kMainFill; }),
                  "a rejected packet writes no output byte");
            return;
        }

        check(input.length == packetLength, "an accepted packet consumes exactly its rate's length");
        check(output.length == kOutputBytes, "an accepted packet yields 320 bytes");
        check(std::all_of(outBytes.get(), outBytes.get() + offset, [](std::uint8_t b) { return b == kMainFill; }),
              "nothing is written in front of the output buffer");
        check(std::all_of(written + kOutputBytes, written + room, [](std::uint8_t b) { return b == kMainFill; }),
              "output bytes beyond 320 are untouched");
        if (withFormat) {
            check(format.sampleRate == 8000 && format.channels == 1 && format.bitsPerSample == 16,
                  "the format record says 8000 Hz, 1 channel, 16 bits");
        } else {
            check(format.sampleRate == kUntouched, "an absent format record is not written");
        }

        // The twin decodes the same packet into a buffer of another fill.
        std::array<std::uint8_t, 23> twinPacket = packet;
        std::array<std::uint8_t, kOutputBytes> twinOut{};
        twinOut.fill(kTwinFill);
        CodecBuffer twinIn{twinPacket.data(), packetLength};
        CodecBuffer twinOutput{twinOut.data(), kOutputBytes};
        check(zeEVRCDecProcess(inst.twin, &twinIn, &twinOutput, nullptr) == ZE_ERR_NONE, "the twin decodes");
        check(std::memcmp(twinOut.data(), written, kOutputBytes) == 0,
              "all 320 bytes are written, equal to the twin's");

        ++inst.accepted;
        check(inst.main->state->frameCount == inst.accepted, "frameCount counts the accepted packets");
        const char* broken = zeevrc::fuzz::brokenInvariant(*inst.main);
        if (broken != nullptr) {
            check(false, broken);
        }
    }

    std::uint32_t paramId(std::uint8_t selector) {
        switch (selector & kIdMask) {
            case kIdFixedInfo: return (selector & kIdSampleRate) != 0 ? ZE_PID_SAMPLE_RATE : ZE_PID_CHANNELS;
            case kIdAny: return in_.le(4);
            default: return ZE_PID_EVRC_POSTFILTER;
        }
    }

    void set(Instance& inst) {
        const std::uint8_t s = in_.byte();
        const std::uint32_t id = paramId(s);
        const auto value = static_cast<std::int32_t>(in_.le(4));
        const bool noHandle = (s & kNoHandle) != 0;
        zeEVRCResult expected = ZE_ERR_NONE;
        if (noHandle) {
            expected = ZE_ERR_INVALID_ARG;
        } else if (id != ZE_PID_EVRC_POSTFILTER) {
            expected = ZE_ERR_WRONG_PARAM_ID;
        }
        const zeEVRCResult r = zeEVRCDecSetParameter(noHandle ? nullptr : inst.main, id, value);
        check(r == expected, "Set returns the code of the first failing check");
        if (r == ZE_ERR_NONE) {
            check(zeEVRCDecSetParameter(inst.twin, id, value) == ZE_ERR_NONE, "the twin's Set succeeds");
            inst.postfilter = static_cast<std::int16_t>(value);  // the low 16 bits
        }
    }

    void get(Instance& inst) {
        const std::uint8_t s = in_.byte();
        const std::uint32_t id = paramId(s);
        const bool noHandle = (s & kNoHandle) != 0;
        const bool noValueOut = (s & kNoValueOut) != 0;
        std::int32_t value = kUntouched;
        zeEVRCResult expected = ZE_ERR_NONE;
        std::int32_t expectedValue = kUntouched;
        if (noHandle || noValueOut) {
            expected = ZE_ERR_INVALID_ARG;
        } else if (id == ZE_PID_CHANNELS) {
            expectedValue = 1;
        } else if (id == ZE_PID_SAMPLE_RATE) {
            expectedValue = 8000;
        } else if (id == ZE_PID_EVRC_POSTFILTER) {
            expectedValue = inst.postfilter;  // sign-extended
        } else if (id == ZE_PID_EVRC_CODEBOOKS) {
            expectedValue = zeEVRCDecCodebooks();  // the compiled-in tables
        } else {
            expected = ZE_ERR_WRONG_PARAM_ID;
        }
        const zeEVRCResult r =
            zeEVRCDecGetParameter(noHandle ? nullptr : inst.main, id, noValueOut ? nullptr : &value);
        check(r == expected, "Get returns the code of the first failing check");
        check(value == expectedValue, "Get stores the parameter's value, or nothing when it fails");
    }

    void nullCall() const {
        if ((in_.byte() & 1) == 0) {
            check(zeEVRCDecInit(nullptr) == ZE_ERR_INVALID_ARG, "Init(NULL) is an invalid argument");
        } else {
            check(zeEVRCDecUninit(nullptr) == ZE_ERR_INVALID_ARG, "Uninit(NULL) is an invalid argument");
        }
    }

    Input& in_;
    std::array<Instance, kMaxInstances> instances_{};
    int count_ = 0;
    unsigned long step_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Session session(in);
    session.run();
    return 0;
}
