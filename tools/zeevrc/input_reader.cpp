#include "input_reader.h"

#include <fstream>

namespace zeevrc::tool {

InputReader::InputReader(std::string path, std::optional<io::Container> forced, std::uint32_t track)
    : path_(std::move(path)), reader_(io::openFile(path_, forced, track)) {
    container_ = reader_->container();
    qcp_ = reader_->qcp();
    iso_ = reader_->iso();
}

void InputReader::takeDamage() {
    const std::vector<io::Damage>& d = reader_->damage();
    for (; taken_ < d.size(); ++taken_) {
        if (damage_.size() > io::PacketReader::kMaxDamageRecords) {
            damage_.back().lostAudio = damage_.back().lostAudio || d[taken_].lostAudio;
            continue;
        }
        io::Damage x = d[taken_];
        x.offset += base_;
        damage_.push_back(std::move(x));
    }
}

std::optional<io::Packet> InputReader::next() {
    for (;;) {
        std::optional<io::Packet> p = reader_->next();
        takeDamage();
        if (p) {
            p->offset += base_;
            return p;
        }
        // Only the part just read can end at a join of its own.
        const std::vector<io::Damage>& own = reader_->damage();
        if (own.empty() || own.back().kind != io::DamageKind::AppendedFile || damage_.empty() ||
            damage_.back().kind != io::DamageKind::AppendedFile) {
            return std::nullopt;
        }
        // Read on from the appended file's header, detected by content.
        io::Damage& join = damage_.back();
        const std::uint64_t at = join.offset;
        auto in = std::make_unique<std::ifstream>(path_, std::ios::binary);
        in->seekg(static_cast<std::streamoff>(at));
        std::unique_ptr<io::PacketReader> next;
        try {
            if (!*in) {
                throw io::FormatError(io::FormatError::Kind::Unreadable, "cannot seek");
            }
            next = io::openReader(std::move(in));
        } catch (const io::FormatError& e) {
            join.message += " (the appended file cannot be read: " + std::string(e.what()) + ")";
            return std::nullopt;
        }
        const std::string what = join.message.substr(0, join.message.find(" begins here"));
        join.message = what + " begins here: files joined end to end; read on as the same stream";
        join.lostAudio = false;
        reader_ = std::move(next);
        taken_ = 0;
        base_ = at;
        ++parts_;
    }
}

}  // namespace zeevrc::tool
