#pragma once

#include <QTableWidget>

// A fixed grid of text cells with one header row and one header column, cells that cannot be
// edited, and a range selection. With toggling on, every way a relay cell becomes the current
// cell (a left click, also on the current cell; a key move; a wheel notch while focused) is
// announced by cellSelecting() before the move. Nothing else moves the current cell: a
// Shift+click or a drag only extends the selected range, and other buttons do nothing.
class StringGrid : public QTableWidget {
    Q_OBJECT

public:
    enum class Toggling { On, Off };

    StringGrid(int columns, int rows, const QList<int>& columnWidths, Toggling toggling, QWidget* parent = nullptr);

    void setCellText(int column, int row, const QString& text);
    QString cellText(int column, int row) const;
    // The colour of the cell texts; setting the colour it already has costs nothing.
    void setFontBlack();

    static constexpr int kRowHeight = 24;
    static constexpr int kLineWidth = 1;

signals:
    void cellSelecting(int column, int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool isRelayCell(const QModelIndex& index) const;
    // Lets Qt handle a mouse event for the range selection, then puts the current cell back.
    template <typename Handler>
    void keepingCurrentCell(Handler&& handler);

    Toggling m_toggling;
    bool m_inDoubleClick = false;
    int m_wheelRemainder = 0;
};
