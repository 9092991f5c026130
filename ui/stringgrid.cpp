/*
 * Builds the grid and decides which input may move its current cell. With toggling on, a plain
 * left press, a key move or a wheel notch emits cellSelecting() first and moves afterwards, so a
 * directly connected listener runs while the old cell is still current. Mouse events that may only
 * extend the range go through keepingCurrentCell(), which undoes Qt's move of the current cell.
 * Row 0 and column 0 are headers and are never announced.
 */
#include "stringgrid.h"

#include "cellpainter.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

constexpr int kWheelNotch = 120;

} // namespace

StringGrid::StringGrid(int columns, int rows, const QList<int>& columnWidths, Toggling toggling, QWidget* parent)
    : QTableWidget(rows, columns, parent), m_toggling(toggling)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        // Lifts the style's own minimum, which could otherwise force rows taller than 25 pixels
        // and out of step with widgets placed beside the grid.
        header->setMinimumSectionSize(1);
        header->setSectionResizeMode(QHeaderView::Fixed);
    }
    // Qt draws a cell's grid line inside its section, so each section is one pixel larger.
    verticalHeader()->setDefaultSectionSize(kRowHeight + kLineWidth);
    // A column without a width of its own takes the first one: a list of just 64 makes each column
    // 65 pixels wide.
    for (int column = 0; column < columns; ++column)
        setColumnWidth(column, columnWidths.value(column, columnWidths.value(0)) + kLineWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setItemDelegate(new CellPainter(this));

    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            auto* item = new QTableWidgetItem;
            // Header cells can never become the current cell.
            item->setFlags(row == 0 || column == 0 ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Every cell gets an item, owned by the table, so setCellText() and cellText() can use
            // item() unchecked for coordinates within the grid.
            setItem(row, column, item);
        }
    }
    setCurrentCell(1, 1, QItemSelectionModel::NoUpdate);
}

void StringGrid::setCellText(int column, int row, const QString& text)
{
    QTableWidgetItem* cell = item(row, column);
    if (cell->text() != text)
        cell->setText(text);
}

QString StringGrid::cellText(int column, int row) const
{
    return item(row, column)->text();
}

void StringGrid::setFontBlack()
{
    if (palette().color(QPalette::Text) == Qt::black)
        return;
    QPalette black = palette();
    black.setColor(QPalette::Text, Qt::black);
    setPalette(black);
}

bool StringGrid::isRelayCell(const QModelIndex& index) const
{
    return index.isValid() && index.row() > 0 && index.column() > 0;
}

template <typename Handler>
void StringGrid::keepingCurrentCell(Handler&& handler)
{
    const QPersistentModelIndex current = currentIndex();
    handler();
    // NoUpdate moves only the current cell and leaves the range that the handler has just
    // selected.
    if (currentIndex() != current)
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

void StringGrid::mousePressEvent(QMouseEvent* event)
{
    // Only the left button acts on the grid; any other changes nothing at all.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        keepingCurrentCell([&] { QTableWidget::mousePressEvent(event); });
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (m_toggling == Toggling::On && !m_inDoubleClick && isRelayCell(index))
        emit cellSelecting(index.column(), index.row());
    QTableWidget::mousePressEvent(event);
}

void StringGrid::mouseMoveEvent(QMouseEvent* event)
{
    keepingCurrentCell([&] { QTableWidget::mouseMoveEvent(event); });
}

void StringGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    keepingCurrentCell([&] { QTableWidget::mouseReleaseEvent(event); });
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The second click of a double click never toggles, wherever it lands.
    m_inDoubleClick = true;
    // Qt's handler may pass the click on to mousePressEvent(), for one when it lands on another
    // cell than the first; the flag keeps that press from toggling.
    QTableWidget::mouseDoubleClickEvent(event);
    m_inDoubleClick = false;
}

QModelIndex StringGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = QTableWidget::moveCursor(cursorAction, modifiers);
    // At the grid's edge the target equals the current cell, so a key that can't move toggles
    // nothing.
    if (m_toggling == Toggling::On && target != currentIndex() && isRelayCell(target))
        emit cellSelecting(target.column(), target.row());
    return target;
}

void StringGrid::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!hasFocus())
        return;
    m_wheelRemainder += event->angleDelta().y();
    // Small deltas add up: two of 60 make one notch and move one row up, while -240 moves two rows
    // down. A notch at the edge is used up without a move or a signal.
    while (std::abs(m_wheelRemainder) >= kWheelNotch) {
        const int step = m_wheelRemainder > 0 ? -1 : 1; // wheel away from the user moves up
        m_wheelRemainder += step * kWheelNotch;
        const QModelIndex current = currentIndex();
        const int row = current.row() + step;
        if (!current.isValid() || row < 1 || row >= rowCount())
            continue;
        if (m_toggling == Toggling::On)
            emit cellSelecting(current.column(), row);
        setCurrentCell(row, current.column());
    }
}
