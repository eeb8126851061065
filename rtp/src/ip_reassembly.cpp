#include "ip_reassembly.h"

#include <algorithm>

namespace zeevrc::rtp {

IpReassembler::Result IpReassembler::add(const FragmentKey& key, std::size_t offset, bool more,
                                         std::span<const std::uint8_t> data, std::int64_t timeNs,
                                         std::vector<std::uint8_t>& out) {
    expire(timeNs);
    auto it = pending_.find(key);
    if (it == pending_.end()) {
        if (pending_.size() >= kMaxPending) {
            auto oldest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.order < b.second.order;
            });
            giveUp(oldest, "too many fragmented datagrams waiting");
        }
        it = pending_.emplace(key, Pending{}).first;
        it->second.firstTimeNs = timeNs;
        it->second.order = order_++;
    }
    Pending& p = it->second;
    ++p.fragments;
    const std::size_t end = offset + data.size();  // offset below 2^16, size below 2^16
    if (end > kMaxDatagram) {
        giveUp(it, "fragments reach beyond 65535 bytes");
        return Result::Dropped;
    }
    if (!more) {
        if (p.haveLast && p.total != end) {
            giveUp(it, "two last fragments disagree on the length");
            return Result::Dropped;
        }
        p.haveLast = true;
        p.total = end;
    }
    if (p.haveLast && (end > p.total || p.data.size() > p.total)) {
        giveUp(it, "a fragment reaches past the datagram's end");
        return Result::Dropped;
    }
    if (p.data.size() < end) {
        p.data.resize(end);
        p.have.resize(end, false);
    }
    std::copy(data.begin(), data.end(), p.data.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t i = offset; i < end; ++i) {
        if (!p.have[i]) {
            p.have[i] = true;
            ++p.covered;
        }
    }
    if (p.haveLast && p.covered == p.total) {
        out = std::move(p.data);
        pending_.erase(it);
        return Result::Complete;
    }
    return Result::Pending;
}

void IpReassembler::expire(std::int64_t timeNs) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto cur = it++;
        // Capture times may step back (merged files): only a start long
        // before this time expires.
        if (cur->second.firstTimeNs < timeNs - kTimeoutNs) {
            giveUp(cur, "fragments missing after 30 s");
        }
    }
}

void IpReassembler::expireAll() {
    while (!pending_.empty()) {
        giveUp(pending_.begin(), "fragments missing at the end of the capture");
    }
}

void IpReassembler::giveUp(std::map<FragmentKey, Pending>::iterator it, const char* why) {
    ++givenUp_;
    messages_.push_back("fragmented datagram " + it->first.src.toString() + " -> " + it->first.dst.toString() +
                        " id " + std::to_string(it->first.id) + " dropped (" + std::to_string(it->second.fragments) +
                        " fragments): " + why);
    pending_.erase(it);
}

std::vector<std::string> IpReassembler::takeMessages() {
    std::vector<std::string> m;
    m.swap(messages_);
    return m;
}

}  // namespace zeevrc::rtp
