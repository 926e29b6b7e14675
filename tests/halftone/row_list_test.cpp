/*
 * Checks the life of a doubly linked list of rows: nodes start empty, are filled at the width held
 * in the global rowWidth, grow from the tail and are released from the head. The colour planes are
 * global lists too, so tests set these globals and must leave them clean for the next one.
 */
#include <gtest/gtest.h>

#include "halftone_lists.h"

namespace dotplan::test {
namespace {

class RowListTest : public testing::Test {
protected:
    // Runs after a failed ASSERT as well, when head_ may still be null.
    void TearDown() override {
        releaseRowList(head_);
        rowWidth = 0;
    }
    RowNode* head_ = nullptr;
};

TEST_F(RowListTest, NewNodeIsEmptyAndFillGivesZeroedRowsOfRowWidth) {
    head_ = newRowNode();
    ASSERT_NE(head_, nullptr);
    EXPECT_EQ(head_->prev, nullptr);
    EXPECT_EQ(head_->next, nullptr);
    EXPECT_EQ(head_->values, nullptr);
    EXPECT_EQ(head_->dots, nullptr);

    // The width is read when a node is filled, not when it is made.
    rowWidth = 5;
    ASSERT_EQ(fillRowNode(head_, 1), 1);
    ASSERT_NE(head_->values, nullptr);
    ASSERT_NE(head_->dots, nullptr);
    for (int p = 0; p < 5; ++p) {
        // Comparing bits also rejects -0.0, which equals zero as a float.
        EXPECT_EQ(bitsOf(head_->values[p]), 0u) << p;
        EXPECT_EQ(head_->dots[p], 0) << p;
    }

    // The second argument decides whether dots are allocated: 0 gives values only.
    RowNode* coverageNode = appendRowNode(head_);
    ASSERT_EQ(fillRowNode(coverageNode, 0), 1);
    EXPECT_NE(coverageNode->values, nullptr);
    EXPECT_EQ(coverageNode->dots, nullptr);
}

TEST_F(RowListTest, AppendLinksBothWaysAndTheTailStaysEmpty) {
    rowWidth = 3;
    head_ = newRowNode();
    RowNode* current = head_;
    for (int row = 0; row < 4; ++row) {
        ASSERT_EQ(fillRowNode(current, 0), 1);
        RowNode* next = appendRowNode(current);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(current->next, next);
        EXPECT_EQ(next->prev, current);
        current = next;
    }
    // Four rows were filled and each append added a node, so the fifth is the empty tail.
    EXPECT_EQ(countNodes(head_), 5);
    EXPECT_EQ(head_->prev, nullptr);
    EXPECT_EQ(current->next, nullptr);
    EXPECT_EQ(current->values, nullptr);
}

TEST_F(RowListTest, WidthZeroStillFillsAndNegativeWidthFails) {
    head_ = newRowNode();
    rowWidth = 0;
    EXPECT_EQ(fillRowNode(head_, 1), 1);
    rowWidth = -1;
    EXPECT_EQ(fillRowNode(head_, 1), 0);
    EXPECT_EQ(fillRowNode(nullptr, 1), 0);
}

TEST_F(RowListTest, ReleasingNothingOrReleasedPlanesIsHarmless) {
    releaseRowList(nullptr);

    rowWidth = 2;
    cyanPlane = newRowNode();
    fillRowNode(cyanPlane, 1);
    appendRowNode(cyanPlane);
    magentaPlane = newRowNode();
    yellowPlane = nullptr;
    releaseDotPlanes();
    EXPECT_EQ(cyanPlane, nullptr);
    EXPECT_EQ(magentaPlane, nullptr);
    EXPECT_EQ(yellowPlane, nullptr);
    releaseDotPlanes();  // the run's end releases again after the output stage
}

TEST_F(RowListTest, LongListIsReleasedWithoutRecursion) {
    rowWidth = 0;
    head_ = newRowNode();
    RowNode* current = head_;
    // Nodes stay unfilled to keep a million of them cheap. TearDown releases them, where one stack
    // frame per node could overflow the stack.
    for (int row = 0; row < 1000000; ++row) current = appendRowNode(current);
    EXPECT_EQ(countNodes(head_), 1000001);
}

}  // namespace
}  // namespace dotplan::test
