// Address -> number lookups with open addressing, and the per-block first-sight numbering of a column of
// object addresses built on it. Most rows of a text column repeat an object already seen, so the lookup
// of its address is the whole cost of the row. Plain C++: addresses are only compared, never followed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lorimet::kernels {

class PointerMap {
  public:
    PointerMap() : keys_(64, nullptr), vals_(64, 0) {}
    const std::int64_t* find(const void* k) const {
        for (std::size_t h = slot(k);; h = (h + 1) & (keys_.size() - 1)) {
            if (keys_[h] == k) return &vals_[h];
            if (!keys_[h]) return nullptr;
        }
    }
    // `k` must not be in the map yet (and must not be null).
    void emplace(const void* k, std::int64_t v) {
        if (2 * (count_ + 1) > keys_.size()) grow();
        put(k, v);
        ++count_;
    }
    std::size_t size() const { return count_; }

  private:
    std::size_t slot(const void* k) const {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(k) >> 4) * 0x9E3779B97F4A7C15ull >> 17) & (keys_.size() - 1);
    }
    void put(const void* k, std::int64_t v) {
        std::size_t h = slot(k);
        while (keys_[h]) h = (h + 1) & (keys_.size() - 1);
        keys_[h] = k;
        vals_[h] = v;
    }
    void grow() {
        std::vector<const void*> ok = std::move(keys_);
        std::vector<std::int64_t> ov = std::move(vals_);
        keys_.assign(ok.size() * 2, nullptr);
        vals_.assign(ok.size() * 2, 0);
        for (std::size_t i = 0; i < ok.size(); ++i)
            if (ok[i]) put(ok[i], ov[i]);
    }
    std::vector<const void*> keys_;
    std::vector<std::int64_t> vals_;
    std::size_t count_ = 0;
};

// Rows [from, to) of a column of addresses (`stride` bytes apart) numbered by first sight within the
// block: codes[i - from] is the number of row i's address, `first[k]` the first row holding address k
// and `addr[k]` that address. Returns false at a null address, and once more than 65536 numbers were
// given and they are over an eighth of the rows read: numbering addresses pays only when they repeat.
inline bool number_addresses(const char* base, std::ptrdiff_t stride, std::ptrdiff_t from, std::ptrdiff_t to, std::uint32_t* codes,
                             std::vector<std::ptrdiff_t>& first, std::vector<const void*>& addr) {
    PointerMap seen;
    for (std::ptrdiff_t i = from; i < to; ++i) {
        const void* p;
        std::memcpy(&p, base + i * stride, sizeof p);
        if (!p) return false;
        if (const std::int64_t* hit = seen.find(p)) {
            codes[i - from] = static_cast<std::uint32_t>(*hit);
            continue;
        }
        const auto id = static_cast<std::int64_t>(first.size());
        if (id > 65536 && 8 * id > i - from) return false;
        seen.emplace(p, id);
        first.push_back(i);
        addr.push_back(p);
        codes[i - from] = static_cast<std::uint32_t>(id);
    }
    return true;
}

}  // namespace lorimet::kernels
