#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "core/pathtext.h"
#include "form1_fixture.h"

using shell::Form1;

namespace {

class ListTest : public Form1Fixture {
 protected:
  Form1& formWithRows(const QStringList& texts) {
    Form1& w = makeForm();
    for (const QString& text : texts) w.ListView1()->appendRow(core::pathOfText(text));
    return w;
  }
  // The middle of a row, in the list's twips.
  float rowY(int position) const {
    const QRect r = form->ListView1()->visualItemRect(form->ListView1()->topLevelItem(position - 1));
    return float(r.center().y() * 15);
  }
  void dragFromTo(int from, int to) {
    form->ListView1()->selectRow(from);
    form->ListView1_MouseDown(1, 0, 30, rowY(from));
    form->ListView1_ItemClick(from);
    form->ListView1_MouseMove(1, 0, 30, rowY(to));
    form->ListView1_MouseUp(1, 0, 30, rowY(to));
  }
};

}  // namespace

TEST_F(ListTest, DeleteKeyAndDoubleClickRemoveTheSelectedRow) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp", "/c.bmp"});
  w.ListView1()->selectRow(2);
  int backspace = 8;
  w.ListView1_KeyDown(backspace, 0);
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp", "/c.bmp"}));
  int del = 46;
  w.ListView1_KeyDown(del, 0);
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/c.bmp"}));
  w.ListView1()->selectRow(1);
  w.ListView1_DblClick();
  EXPECT_EQ(rows(), QStringList{"/c.bmp"});
}

TEST_F(ListTest, RealKeyPressReachesTheHandler) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp"});
  w.ListView1()->selectRow(1);
  QTest::keyClick(w.ListView1(), Qt::Key_Period);
  QTest::keyClick(w.ListView1(), Qt::Key_Backspace);
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
  w.ListView1()->selectRow(1);
  QTest::keyClick(w.ListView1(), Qt::Key_Delete);
  EXPECT_EQ(rows(), QStringList{"/b.bmp"});
}

TEST_F(ListTest, RemovalOnAnEmptyListOrWithoutSelectionDoesNothing) {
  Form1& w = formWithRows({});
  int del = 46;
  w.ListView1_KeyDown(del, 0);
  w.ListView1_DblClick();
  w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/a.bmp")));
  w.ListView1()->clearSelection();
  w.ListView1_DblClick();
  EXPECT_EQ(rows(), QStringList{"/a.bmp"});
  // The row the keyboard is on, unselected: Delete takes it, a double-click
  // (which shows no such row) does not.
  w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/b.bmp")));
  w.ListView1()->selectionModel()->setCurrentIndex(w.ListView1()->model()->index(1, 0), QItemSelectionModel::NoUpdate);
  ASSERT_EQ(w.ListView1()->selectedPosition(), 0);
  w.ListView1_DblClick();
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
  w.ListView1_KeyDown(del, 0);
  EXPECT_EQ(rows(), QStringList{"/a.bmp"});
}

TEST_F(ListTest, WideningFitsTheWidestRowAndNeverNarrows) {
  // More letters is not wider: the row of narrow letters is the longer text.
  const QString wide = QStringLiteral("/") + QString(45, QLatin1Char('W')) + QStringLiteral(".bmp");
  const QString narrow = QStringLiteral("/") + QString(120, QLatin1Char('i')) + QStringLiteral(".bmp");
  Form1& w = formWithRows({narrow, QStringLiteral("/a.bmp"), wide});
  filelist::FileListView* list = w.ListView1();
  const int design = list->columnWidth(0);
  auto drawn = [&](int row) { return list->sizeHintForIndex(list->model()->index(row - 1, 0)).width(); };
  ASSERT_GT(drawn(3), design);
  ASSERT_GT(drawn(3), drawn(1));
  list->widenColumnToLongestRow();
  EXPECT_GE(list->columnWidth(0), drawn(3));
  EXPECT_LE(list->columnWidth(0), drawn(3) + 12) << "far wider than the widest row";

  list->setColumnWidth(0, 3000);
  list->widenColumnToLongestRow();
  EXPECT_EQ(list->columnWidth(0), 3000);
  list->clearRows();
  list->setColumnWidth(0, design);
  list->widenColumnToLongestRow();
  EXPECT_EQ(list->columnWidth(0), design);
}

TEST_F(ListTest, BusyMarkerBlocksRemovalAndClear) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp"});
  w.ListView1()->selectRow(1);
  w.SetMousePointer(Form1::kPointerHourglass);
  int del = 46;
  w.ListView1_KeyDown(del, 0);
  w.ListView1_DblClick();
  w.PushButton6()->click();
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
  // A run in progress locks the rows even when the hourglass was cleared by
  // a folder add inside it.
  duringARun([&] {
    w.SetMousePointer(Form1::kPointerDefault);
    const std::size_t boxes = dialogs.boxes.size();
    w.ListView1_KeyDown(del, 0);
    w.PushButton6()->click();
    EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
    EXPECT_EQ(dialogs.boxes.size(), boxes);
  });
  dialogs.boxes.clear();  // the run's own reports of the missing files
  w.PushButton6()->click();
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ListTest, DragSwapsDifferentTextsAndLeavesIdenticalOnes) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp", "/c.bmp"});
  w.show();
  dragFromTo(1, 2);
  EXPECT_EQ(rows(), (QStringList{"/b.bmp", "/a.bmp", "/c.bmp"}));
  EXPECT_EQ(w.ListView1()->selectedPosition(), 2);
  EXPECT_FALSE(w.DragActive());
  EXPECT_EQ(w.ListPointer(), Form1::kPointerArrow);

  // The moved text follows the pointer row by row.
  w.ListView1()->selectRow(1);
  w.ListView1_MouseDown(1, 0, 30, rowY(1));
  w.ListView1_ItemClick(1);
  EXPECT_EQ(w.ListPointer(), Form1::kPointerCustom);
  w.ListView1_MouseMove(1, 0, 30, rowY(2));
  w.ListView1_MouseMove(1, 0, 30, rowY(3));
  w.ListView1_MouseUp(1, 0, 30, rowY(3));
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/c.bmp", "/b.bmp"}));

  Form1& same = formWithRows({"/x.bmp", "/x.bmp", "/y.bmp"});
  same.show();
  dragFromTo(1, 2);
  EXPECT_EQ(rows(), (QStringList{"/x.bmp", "/x.bmp", "/y.bmp"}));
  dragFromTo(2, 3);
  EXPECT_EQ(rows(), (QStringList{"/x.bmp", "/y.bmp", "/x.bmp"}));
}

TEST_F(ListTest, MovesWithoutAPressOrDuringARunSwapNothing) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp"});
  w.show();
  w.ListView1()->selectRow(1);
  w.ListView1_ItemClick(1);
  w.ListView1_MouseMove(0, 0, 30, rowY(2));
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
  duringARun([&] {
    dragFromTo(1, 2);
    EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/b.bmp"}));
  });
}

TEST_F(ListTest, DragStepScrollsByTheScreenHeightOfThePointer) {
  QStringList many;
  for (int i = 1; i <= 60; ++i) many << QStringLiteral("/f%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
  Form1& w = formWithRows(many);
  w.show();
  auto firstVisible = [&] { return w.ListView1()->indexAt(QPoint(5, 2)).row() + 1; };

  // Low on the screen: the row after the hovered one comes into view.
  cursor = QPoint(0, 400);
  w.ListView1()->scrollToTop();
  const int lastShown = w.ListView1()->indexAt(QPoint(5, w.ListView1()->viewport()->height() - 2)).row() + 1;
  dragFromTo(lastShown - 1, lastShown);
  EXPECT_GT(firstVisible(), 1);

  // High on the screen: the row before the hovered one comes into view.
  w.ListView1()->scrollToBottom();
  const int top = firstVisible();
  ASSERT_GT(top, 2);
  cursor = QPoint(0, 200);
  dragFromTo(top + 1, top);
  EXPECT_EQ(firstVisible(), top - 1);
  // Over row 1 there is no row before it.
  w.ListView1()->scrollToTop();
  dragFromTo(2, 1);
  EXPECT_EQ(firstVisible(), 1);

  // Between 305 and 364 nothing scrolls.
  cursor = QPoint(0, 330);
  w.ListView1()->scrollToTop();
  dragFromTo(lastShown - 1, lastShown);
  EXPECT_EQ(firstVisible(), 1);
}

TEST_F(ListTest, DragItemOfARemovedRowIsIgnored) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp", "/c.bmp"});
  w.show();
  w.ListView1()->selectRow(1);
  w.ListView1_MouseDown(1, 0, 30, rowY(1));
  w.ListView1_ItemClick(1);
  w.ListView1()->removeRow(1);
  w.ListView1_MouseMove(1, 0, 30, rowY(2));
  EXPECT_EQ(rows(), (QStringList{"/b.bmp", "/c.bmp"}));
}

// Through the window, so that the events come as a user's do: press, release,
// then a second press that arrives as the double-click, then release.
TEST_F(ListTest, RealDoubleClickRemovesTheSelectedRowAlsoBelowTheRows) {
  Form1& w = formWithRows({"/a.bmp", "/b.bmp", "/c.bmp"});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QWidget* area = w.ListView1()->viewport();
  const auto rowCentre = [&](int position) {
    return w.ListView1()->visualItemRect(w.ListView1()->topLevelItem(position - 1)).center();
  };
  const auto atWindow = [&](QPoint point) { return area->mapTo(&w, point); };
  const QPoint belowRows(rowCentre(3).x(), w.ListView1()->visualItemRect(w.ListView1()->topLevelItem(2)).bottom() + 20);
  ASSERT_LT(belowRows.y(), area->height());
  ASSERT_EQ(w.ListView1()->itemAt(belowRows), nullptr);

  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, atWindow(rowCentre(2)));
  ASSERT_EQ(w.ListView1()->selectedPosition(), 2);
  QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, atWindow(belowRows));
  EXPECT_EQ(rows(), (QStringList{"/a.bmp", "/c.bmp"}));

  // A single press below the rows keeps the selection too, for the Delete key.
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, atWindow(rowCentre(1)));
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, atWindow(belowRows));
  QTest::keyClick(w.ListView1(), Qt::Key_Delete);
  EXPECT_EQ(rows(), QStringList{"/c.bmp"});

  // On a row, the first press selects it and the double-click removes it.
  QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, atWindow(rowCentre(1)));
  EXPECT_TRUE(rows().isEmpty());
}
