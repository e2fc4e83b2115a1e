#pragma once
// The file list: one column, one row per source file, the row holding the
// file's full path (its bytes, whatever they are) and showing it as text.
// Rows move only through the window's handlers; the view's own sorting,
// editing and drag-and-drop are off. The row that has the keyboard's
// attention carries a frame in the row's own text colour, and a column
// wider than the list scrolls sideways from the keyboard.

#include <QPersistentModelIndex>
#include <QTreeWidget>

#include "filelist/textrows.h"

class QMimeData;

namespace filelist {

// The mouse, key and drop events of the list, in the units the window's
// handlers take: key codes of the original keyboard layout (Delete = 46) and
// positions in twips.
class ListViewEvents {
 public:
  virtual ~ListViewEvents() = default;
  virtual void listKeyDown(int& keyCode, int shift) = 0;
  virtual void listDblClick() = 0;
  virtual void listItemClick(int position) = 0;
  virtual void listMouseDown(int button, int shift, float x, float y) = 0;
  virtual void listMouseMove(int button, int shift, float x, float y) = 0;
  virtual void listMouseUp(int button, int shift, float x, float y) = 0;
  // Returns whether the drop is accepted.
  virtual bool listDragOver(const QMimeData* data) = 0;
  virtual void listDragDrop(const QMimeData* data) = 0;
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kKeyDelete = 46;

class FileListView final : public QTreeWidget, public TextRows {
  Q_OBJECT
 public:
  explicit FileListView(QWidget* parent = nullptr);

  void setEvents(ListViewEvents* events) { events_ = events; }

  // Adds the one column header; its width is set separately, in twips.
  void addColumn(const QString& header);
  void setColumnWidthTwips(int column, int twips);

  int rowCount() const override;
  QString rowText(int position) const override;
  base::Path rowPath(int position) const override;
  void appendRow(const base::Path& path) override;
  void setRowPath(int position, const base::Path& path);
  void removeRow(int position);
  void clearRows();

  // 0 when no row is selected.
  int selectedPosition() const;
  // The row the keyboard is on (Up and Down move it), selected or not; 0
  // when there is none.
  int currentPosition() const;
  void selectRow(int position);
  void ensureRowVisible(int position);
  // The row at a point in the list's coordinates (twips), or 0.
  int hitTest(float x, float y) const;
  // Widens the column so that its longest row shows whole (never narrows
  // it); the list then scrolls sideways by Left, Right, Home and End.
  void widenColumnToLongestRow();

  // A reference that follows a row; invalid once the row is removed.
  QPersistentModelIndex rowReference(int position) const;
  // The position of a referenced row, or 0 when it no longer exists.
  int positionOf(const QPersistentModelIndex& reference) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;

 private:
  bool scrollSideways(const QKeyEvent& event);

  ListViewEvents* events_ = nullptr;
  bool pressed_ = false;
};

}  // namespace filelist
