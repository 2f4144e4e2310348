#include "Painting.h"

#include "AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <memory>

namespace velk {

void EnsurePainting()
{
    if (QGuiApplication::instance())
        return;
    // Qt's notes on the session (no runtime folder, no display) are not the
    // user's business here; its critical messages still reach stderr.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "velk: %s\n", message.toLocal8Bit().constData());
    });
    // A picture is never shown: no display is needed, whatever the session has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "velk";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> application = std::make_unique<QGuiApplication>(argc, argv);
}

bool SavePng(const QImage& image, const std::string& path, std::string* error)
{
    // Encoded in memory and written whole: a failure leaves an older picture as it was.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        *error = writer.errorString().toStdString();
        return false;
    }
    return WriteFileAtomically(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
}

} // namespace velk
