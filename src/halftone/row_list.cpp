// STUB: replaced by the row lists.
#include "halftone/row_list.h"
namespace dotplan {
RowNode* cyanPlane = nullptr;
RowNode* magentaPlane = nullptr;
RowNode* yellowPlane = nullptr;
int32_t rowWidth = 0;
RowNode* newRowNode() { return nullptr; }
int fillRowNode(RowNode*, int) { return 0; }
RowNode* appendRowNode(RowNode*) { return nullptr; }
void releaseRowList(RowNode*) {}
void releaseDotPlanes() {}
}  // namespace dotplan
