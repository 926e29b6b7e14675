// Row lists: doubly linked chains of row nodes that hold the whole image.
#include "halftone/row_list.h"

#include <new>

namespace dotplan {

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

void releaseDotPlanes() {
    releaseRowList(cyanPlane);
    releaseRowList(magentaPlane);
    releaseRowList(yellowPlane);
    cyanPlane = nullptr;
    magentaPlane = nullptr;
    yellowPlane = nullptr;
}

}  // namespace dotplan
