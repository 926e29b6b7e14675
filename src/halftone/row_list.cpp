// Row lists: doubly linked chains of row nodes that hold the whole image.
#include "halftone/row_list.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace dotplan {

namespace {

// The dot-row block: a private anonymous mapping, zero-filled by the system.
struct DotRowBlock {
    void* start = nullptr;
    size_t length = 0;
};
DotRowBlock dotRowBlock;

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kSmallPage = 4096;

void releaseDotRowBlock() {
    if (dotRowBlock.start != nullptr) munmap(dotRowBlock.start, dotRowBlock.length);
    dotRowBlock = DotRowBlock{};
}

}  // namespace

RowNode* cyanPlane = nullptr;
RowNode* magentaPlane = nullptr;
RowNode* yellowPlane = nullptr;
int32_t rowWidth = 0;

RowNode* newRowNode() {
    return new (std::nothrow) RowNode{};
}

int fillRowNode(RowNode* node, int withDots) {
    if (node == nullptr || rowWidth < 0) return 0;
    const size_t width = static_cast<size_t>(rowWidth);
    node->values.reset(new (std::nothrow) float[width]());
    if (!node->values) return 0;
    if (withDots == 1) {
        node->dots.reset(new (std::nothrow) uint8_t[width]());
        if (!node->dots) return 0;
    }
    return 1;
}

RowNode* appendRowNode(RowNode* current) {
    RowNode* node = newRowNode();
    if (node == nullptr) return nullptr;
    if (current != nullptr) {
        current->next = node;
        node->prev = current;
    }
    return node;
}

// Walks the chain rather than recursing, so that lists of any length are
// released without deep stacks.
void releaseRowList(RowNode* head) {
    while (head != nullptr) {
        RowNode* next = head->next;
        delete head;
        head = next;
    }
}

uint8_t* makeDotRowBlock(size_t bytes) {
    releaseDotRowBlock();
    const size_t length = (bytes / kLargePage + 1) * kLargePage;
    // A large page more than needed, then the block at a large-page
    // boundary and the rest given back: every large page of the block can
    // then be a large page of the system, and a part of the block given to
    // one thread never shares one with another part.
    void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (at + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > at) munmap(mapped, aligned - at);
    munmap(reinterpret_cast<void*>(aligned + length), at + kLargePage - aligned);
    void* start = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only a hint: where large pages are off, the block has small ones.
    madvise(start, length, MADV_HUGEPAGE);
#endif
    dotRowBlock = DotRowBlock{start, length};
    return static_cast<uint8_t*>(start);
}

int populateDotRowBlock(int part, int parts) {
    if (dotRowBlock.start == nullptr || parts <= 0) return 1;
    // Whole large pages to each part, so that no two parts fault the same one.
    const size_t pages = dotRowBlock.length / kLargePage;
    const size_t first = pages * static_cast<size_t>(part) / static_cast<size_t>(parts);
    const size_t end = pages * static_cast<size_t>(part + 1) / static_cast<size_t>(parts);
    if (first >= end) return 1;
    uint8_t* start = static_cast<uint8_t*>(dotRowBlock.start) + first * kLargePage;
    const size_t length = (end - first) * kLargePage;
#ifdef MADV_POPULATE_WRITE
    if (madvise(start, length, MADV_POPULATE_WRITE) == 0) return 1;
    if (errno != EINVAL) return 0;
#endif
    // A system without the request: one write to every page.
    volatile uint8_t* bytes = start;
    for (size_t i = 0; i < length; i += kSmallPage) bytes[i] = 0;
    return 1;
}

void releaseDotPlanes() {
    releaseRowList(cyanPlane);
    releaseRowList(magentaPlane);
    releaseRowList(yellowPlane);
    cyanPlane = nullptr;
    magentaPlane = nullptr;
    yellowPlane = nullptr;
    releaseDotRowBlock();
}

}  // namespace dotplan
