/*
 * Prepares the caption and text of an error and shows them in a box that blocks until it is
 * closed, or hands both to a replacement when one is set.
 */
#include "errorbox.h"

#include "usererror.h"
#include "visibletext.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Created on first use, so it exists however early it is called. Empty means the real box.
std::function<void(const QString&, const QString&)>& presenter()
{
    static std::function<void(const QString&, const QString&)> instance;
    return instance;
}

} // namespace

QString ErrorBox::captionFor(const QString& programFileName)
{
    const QString name = programFileName.section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBox::caption()
{
    return captionFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString ErrorBox::messageText(const QString& message)
{
    return QString::fromStdString(withClosingFullStop(message.toStdString()));
}

QString ErrorBox::visibleText(const QString& text)
{
    return QString::fromStdString(::visibleText(text.toStdString()));
}

void ErrorBox::show(const QString& message)
{
    // The full stop is decided on the raw message: a final line break sorts before "." and gets
    // none, whereas its visible form could end in a character that does.
    const QString text = visibleText(messageText(message));
    if (presenter()) {
        presenter()(caption(), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption(), text, QMessageBox::Ok, QApplication::activeWindow());
    // A quoted text is shown as typed, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ErrorBox::setPresenter(std::function<void(const QString& caption, const QString& text)> replacement)
{
    presenter() = std::move(replacement);
}
