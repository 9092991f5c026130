#pragma once

#include <QStyledItemDelegate>

// Paints the grids' cells: "ON" on red, "OFF" on green, in black letters 2 pixels in from the
// top-left corner; relay cells never show the selection highlight; header cells look raised;
// the focus rectangle still marks the current cell of a focused grid.
class CellPainter : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static const QColor kOnColour;
    static const QColor kOffColour;
    static constexpr int kTextInset = 2;
};
