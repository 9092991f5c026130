/*
 * Draws a grid cell entirely by itself, without calling the base delegate. The cell's place and
 * text choose one of three backgrounds: a raised header section, a relay colour, or the normal or
 * highlighted base. That choice also sets the colour of the text drawn afterwards, and the focus
 * frame comes last, on top of both.
 */
#include "cellpainter.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

const QColor CellPainter::kOnColour(255, 0, 0);
const QColor CellPainter::kOffColour(0, 128, 0);

void CellPainter::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data().toString();
    // Row 0 and column 0 are headers whatever they contain, so an "ON" there is not painted red.
    const bool header = index.row() == 0 || index.column() == 0;
    const QWidget* grid = option.widget;
    QStyle* style = grid ? grid->style() : QApplication::style();
    // Header cells are disabled items, so the grid's own (active) colours are used for all cells.
    const QPalette palette = grid ? grid->palette() : option.palette;
    QColor textColour = palette.color(QPalette::Active, QPalette::Text);

    // The view uses this painter for other cells too; pen, brush and font must be put back.
    painter->save();
    if (header) {
        QStyleOptionHeader section;
        section.rect = option.rect;
        section.palette = palette;
        section.state = QStyle::State_Enabled | QStyle::State_Raised;
        style->drawControl(QStyle::CE_HeaderSection, &section, painter, grid);
        textColour = palette.color(QPalette::Active, QPalette::ButtonText);
    } else if (text == QLatin1String("ON") || text == QLatin1String("OFF")) {
        painter->fillRect(option.rect, text == QLatin1String("ON") ? kOnColour : kOffColour);
        textColour = Qt::black;
    } else {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
        if (selected)
            textColour = palette.color(QPalette::HighlightedText);
    }
    painter->setPen(textColour);
    painter->setFont(option.font);
    const QRect textArea = option.rect.adjusted(kTextInset, kTextInset, 0, 0);
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);

    if (!header && (option.state & QStyle::State_HasFocus)) {
        // A dotted frame and no fill, so the current cell keeps its exact red or green.
        painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // drawRect's outline reaches one pixel beyond the rectangle's width and height, hence -2:
        // in a cell 64 pixels wide it covers columns 1 to 62.
        painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    }
    painter->restore();
}
