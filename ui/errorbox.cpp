#include "errorbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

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
    if (message.isEmpty() || message.back() <= QChar(u'.'))
        return message;
    return message + u'.';
}

void ErrorBox::show(const QString& message)
{
    if (presenter()) {
        presenter()(caption(), messageText(message));
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption(), messageText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void ErrorBox::setPresenter(std::function<void(const QString& caption, const QString& text)> replacement)
{
    presenter() = std::move(replacement);
}
