// Walking ISO base media boxes with every size checked against the box
// that encloses it.
#include "bmff_boxes.h"

#include "guarded_io.h"

namespace shotmeta {

std::optional<bmff_box> read_box(const container_input &in, std::uint64_t at, std::uint64_t limit) {
    // The order matters: once at is known not to exceed limit, limit - at cannot wrap. The 8 bytes
    // are the size and the type.
    if (limit > in.length() || at > limit || limit - at < 8) {
        return std::nullopt;
    }
    const auto size32 = in.u32(BYTE_ORDER_MM, at);
    const auto type = in.u32(BYTE_ORDER_MM, at + 4);
    if (!size32 || !type) {
        return std::nullopt;
    }
    bmff_box box;
    box.type = *type;
    box.start = at;
    std::uint64_t size = *size32;
    box.body = at + 8;
    if (size == 1) {
        if (limit - at < 16) {
            return std::nullopt;
        }
        const auto size64 = in.u64(BYTE_ORDER_MM, at + 8);
        if (!size64) {
            return std::nullopt;
        }
        size = *size64;
        box.body = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // Comparing lengths rather than at + size avoids an overflow with a huge 64-bit size. At 100
    // with limit 150, a box with the short header may have a size from 8 to 50.
    if (size < box.body - at || size > limit - at) {
        return std::nullopt;
    }
    box.end = at + size;
    return box;
}

box_search find_box(const container_input &in, std::uint64_t from, std::uint64_t limit, std::uint32_t type,
                    bmff_box &box) {
    std::uint64_t at = from;
    while (at < limit) {
        const auto next = read_box(in, at, limit);
        // Fewer than 8 bytes left over at the end also count as corrupted, since no header fits
        // there.
        if (!next) {
            return box_search::corrupted;
        }
        if (next->type == type) {
            // Written only on a match; otherwise the caller's box keeps its old value.
            box = *next;
            return box_search::found;
        }
        at = next->end;
    }
    return box_search::not_found;
}

} // namespace shotmeta
