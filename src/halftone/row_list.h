// Row lists: the whole image in memory, one doubly linked node per row.
#pragma once

#include <cstdint>
#include <memory>

namespace dotplan {

struct RowNode {
    RowNode* prev;
    RowNode* next;
    std::unique_ptr<float[]> values;   // rowWidth floats
    std::unique_ptr<uint8_t[]> dots;   // rowWidth bytes, dot planes only: 0xFF dot, 0 none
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

// Releases the three dot planes, if any, and clears their heads.
void releaseDotPlanes();

}  // namespace dotplan
