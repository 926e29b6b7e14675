// Row lists: the whole image in memory, one doubly linked node per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dotplan {

// How a row's dots are given back: a row made on its own is deleted; a row
// that is part of the dot-row block (makeDotRowBlock) goes with the block.
struct DotRowRelease {
    bool ownRow = true;
    DotRowRelease() = default;
    explicit DotRowRelease(bool own) : ownRow(own) {}
    DotRowRelease(std::default_delete<uint8_t[]>) {}  // from a plain unique_ptr
    void operator()(uint8_t* row) const {
        if (ownRow) delete[] row;
    }
};
using DotRow = std::unique_ptr<uint8_t[], DotRowRelease>;

struct RowNode {
    RowNode* prev;
    RowNode* next;
    std::unique_ptr<float[]> values;   // rowWidth floats
    DotRow dots;                       // rowWidth bytes, dot planes only: 0xFF dot, 0 none
};

// Heads of the three dot planes. The halftoner publishes them; the output
// stage encodes and releases them.
extern RowNode* cyanPlane;
extern RowNode* magentaPlane;
extern RowNode* yellowPlane;

// Image width, doubled at 600 dpi: the length of every row of every list.
extern int32_t rowWidth;

// Makes a zero-filled node (the head of a new list). nullptr when memory
// is exhausted.
RowNode* newRowNode();

// Gives a node zero-filled rows of rowWidth elements: values always, dots
// when withDots is 1. Returns 1, or 0 when memory is exhausted.
int fillRowNode(RowNode* node, int withDots);

// Links a new zero-filled node after current and returns it; nullptr when
// memory is exhausted.
RowNode* appendRowNode(RowNode* current);

// Frees every node of a list with the rows they still hold. Null does nothing.
void releaseRowList(RowNode* head);

// One zeroed block of at least `bytes` for the dot rows of the three
// planes, taken from the system in large pages where it offers them (one
// fault per large page instead of one per small page). It goes back with
// the planes (releaseDotPlanes). Returns its start, or nullptr when memory
// is exhausted.
uint8_t* makeDotRowBlock(size_t bytes);

// Gives part `part` of `parts` of the dot-row block its memory now, so that
// no page is first touched while rows wait on the thread touching it (a
// first touch of fresh memory can take milliseconds on a virtual machine).
// The parts can be given at once on several threads. Returns 1, or 0 when
// the system has not the memory; without a block it does nothing.
int populateDotRowBlock(int part, int parts);

// Releases the three dot planes, if any, clears their heads and gives back
// the dot-row block.
void releaseDotPlanes();

}  // namespace dotplan
