#include "filelist/filelistview.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/pathtext.h"

namespace filelist {
namespace {

// The frame of the row the keyboard is on, drawn here: a style's focus frame
// is a faint line (1.4:1 on white under the skin), where the row needs one
// that reads against its own background in every palette. The row's own
// text colour does, selected or not.
class CurrentRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem withoutFocus(option);
    withoutFocus.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, withoutFocus, index);
    if (!(option.state & QStyle::State_HasFocus)) return;
    const bool selected = option.state & QStyle::State_Selected;
    QPen pen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text), kFrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The pen is centred on the path: half its width inside the row's edge.
    const qreal half = kFrameWidth / 2.0;
    painter->drawRect(QRectF(option.rect).adjusted(half, half, -half, -half));
    painter->restore();
  }

 private:
  static constexpr int kFrameWidth = 2;
};

int buttonCode(Qt::MouseButtons buttons) {
  int code = 0;
  if (buttons & Qt::LeftButton) code |= 1;
  if (buttons & Qt::RightButton) code |= 2;
  if (buttons & Qt::MiddleButton) code |= 4;
  return code;
}

int shiftCode(Qt::KeyboardModifiers modifiers) {
  int code = 0;
  if (modifiers & Qt::ShiftModifier) code |= 1;
  if (modifiers & Qt::ControlModifier) code |= 2;
  if (modifiers & Qt::AltModifier) code |= 4;
  return code;
}

// The key codes the handlers were written against, for the keys that differ
// from Qt's own numbering.
int keyCode(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Delete:
      return kKeyDelete;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Down:
      return 40;
    default:
      // Letters and digits keep their codes; any other key gets none, so that
      // no key can pass for Delete (Qt numbers "." as 46).
      if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) return qtKey;
      return 0;
  }
}

// Where a row keeps its path's bytes; the text shown is made from them once.
constexpr int kPathRole = Qt::UserRole;

void setPathOf(QTreeWidgetItem& row, const base::Path& path) {
  row.setData(0, kPathRole, core::bytesOf(path));
  row.setText(0, core::shown(path));
}

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setMouseTracking(true);
  setColumnCount(0);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  header()->setStretchLastSection(false);
  setTextElideMode(Qt::ElideNone);
  setItemDelegate(new CurrentRowDelegate(this));
}

void FileListView::addColumn(const QString& header) {
  const int column = columnCount();
  setColumnCount(column + 1);
  headerItem()->setText(column, header);
}

void FileListView::setColumnWidthTwips(int column, int twips) { setColumnWidth(column - 1, twips / kTwipsPerPixel); }

int FileListView::rowCount() const { return topLevelItemCount(); }

QString FileListView::rowText(int position) const {
  const QTreeWidgetItem* row = topLevelItem(position - 1);
  return row ? row->text(0) : QString();
}

base::Path FileListView::rowPath(int position) const {
  const QTreeWidgetItem* row = topLevelItem(position - 1);
  return row ? core::pathOfBytes(row->data(0, kPathRole).toByteArray()) : base::Path();
}

void FileListView::appendRow(const base::Path& path) {
  auto* row = new QTreeWidgetItem;
  row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  setPathOf(*row, path);
  addTopLevelItem(row);
}

void FileListView::setRowPath(int position, const base::Path& path) {
  if (QTreeWidgetItem* row = topLevelItem(position - 1)) setPathOf(*row, path);
}

void FileListView::removeRow(int position) { delete takeTopLevelItem(position - 1); }

void FileListView::clearRows() { clear(); }

int FileListView::selectedPosition() const {
  // The model knows the row; searching the items for it costs a pass over
  // the list.
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

int FileListView::currentPosition() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
}

void FileListView::selectRow(int position) {
  if (QTreeWidgetItem* row = topLevelItem(position - 1)) {
    // Selecting a row does not scroll; the drag decides what comes into view.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    setCurrentItem(row);
    row->setSelected(true);
    setAutoScroll(scrolls);
  }
}

void FileListView::ensureRowVisible(int position) {
  if (QTreeWidgetItem* row = topLevelItem(position - 1)) scrollToItem(row);
}

int FileListView::hitTest(float x, float y) const {
  const QPoint point(static_cast<int>(x / kTwipsPerPixel), static_cast<int>(y / kTwipsPerPixel));
  QTreeWidgetItem* row = itemAt(point);
  return row ? indexOfTopLevelItem(row) + 1 : 0;
}

void FileListView::widenColumnToLongestRow() {
  if (columnCount() < 1 || rowCount() < 1) return;
  // Measuring every row as the delegate draws it costs tens of microseconds
  // a row: seconds for a hundred thousand. Each row is judged instead by the
  // sum of its characters' advances (each character measured once), which
  // leaves out kerning, mostly a narrowing: the widest few are measured
  // whole, and the column takes the larger of what they need and the widest
  // sum with the delegate's margins, a few pixels to spare at worst.
  const QFontMetrics metrics(font());
  QHash<char16_t, int> advances;
  std::vector<std::pair<int, int>> sums;  // (sum of advances, row)
  sums.reserve(static_cast<size_t>(topLevelItemCount()));
  for (int row = 0; row < topLevelItemCount(); ++row) {
    int sum = 0;
    for (const QChar c : topLevelItem(row)->text(0)) {
      auto known = advances.constFind(c.unicode());
      if (known == advances.cend()) known = advances.insert(c.unicode(), metrics.horizontalAdvance(c));
      sum += *known;
    }
    sums.emplace_back(sum, row);
  }
  constexpr size_t kMeasuredWhole = 16;
  const auto widestFew = sums.begin() + static_cast<std::ptrdiff_t>(std::min(kMeasuredWhole, sums.size()));
  std::partial_sort(sums.begin(), widestFew, sums.end(), std::greater<>());
  int width = 0;
  int margins = 0;
  for (auto it = sums.begin(); it != widestFew; ++it) {
    const int drawn = sizeHintForIndex(model()->index(it->second, 0)).width();
    width = std::max(width, drawn);
    margins = std::max(margins, drawn - metrics.horizontalAdvance(topLevelItem(it->second)->text(0)));
  }
  width = std::max(width, sums.front().first + margins);
  if (width > columnWidth(0)) setColumnWidth(0, width);
}

QPersistentModelIndex FileListView::rowReference(int position) const {
  return QPersistentModelIndex(model()->index(position - 1, 0));
}

int FileListView::positionOf(const QPersistentModelIndex& reference) const {
  return reference.isValid() ? reference.row() + 1 : 0;
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  int code = keyCode(event->key());
  if (events_) events_->listKeyDown(code, shiftCode(event->modifiers()));
  if (scrollSideways(*event)) return;
  QTreeWidget::keyPressEvent(event);
}

// Left and Right move the view by a step, Home and End to either end, while
// the column is wider than the list; with Ctrl, Home and End still go to the
// first and last row.
bool FileListView::scrollSideways(const QKeyEvent& event) {
  QScrollBar* sideways = horizontalScrollBar();
  if (sideways->maximum() <= sideways->minimum() || (event.modifiers() & ~Qt::KeypadModifier)) return false;
  switch (event.key()) {
    case Qt::Key_Left:
      sideways->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return true;
    case Qt::Key_Right:
      sideways->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return true;
    case Qt::Key_Home:
      sideways->triggerAction(QAbstractSlider::SliderToMinimum);
      return true;
    case Qt::Key_End:
      sideways->triggerAction(QAbstractSlider::SliderToMaximum);
      return true;
    default:
      return false;
  }
}

void FileListView::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  pressed_ = true;
  if (events_)
    events_->listMouseDown(buttonCode(event->button()), shiftCode(event->modifiers()), float(at.x() * kTwipsPerPixel),
                           float(at.y() * kTwipsPerPixel));
  QTreeWidget::mousePressEvent(event);
  if (QTreeWidgetItem* row = itemAt(at.toPoint()); row && events_) events_->listItemClick(indexOfTopLevelItem(row) + 1);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (events_)
    events_->listMouseMove(buttonCode(event->buttons()), shiftCode(event->modifiers()), float(at.x() * kTwipsPerPixel),
                           float(at.y() * kTwipsPerPixel));
  // While a button is held the rows follow the window's drag handling, not
  // the view's own drag selection.
  if (!pressed_) QTreeWidget::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  pressed_ = false;
  QTreeWidget::mouseReleaseEvent(event);
  if (events_)
    events_->listMouseUp(buttonCode(event->button()), shiftCode(event->modifiers()), float(at.x() * kTwipsPerPixel),
                         float(at.y() * kTwipsPerPixel));
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  if (events_) events_->listDblClick();
}

// A click on no row keeps the selection: a double-click below the last row
// removes the selected row, and its first click must not have cleared it.
QItemSelectionModel::SelectionFlags FileListView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
  if (!index.isValid() && event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return QItemSelectionModel::NoUpdate;
      default:
        break;
    }
  }
  return QTreeWidget::selectionCommand(index, event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
  if (events_ && events_->listDragOver(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
  if (events_ && events_->listDragOver(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void FileListView::dropEvent(QDropEvent* event) {
  if (!events_ || !events_->listDragOver(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  events_->listDragDrop(event->mimeData());
}

}  // namespace filelist
