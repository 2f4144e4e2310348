#include "Painting.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <memory>

namespace velk::pictures {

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

QByteArray EncodePng(const QImage& image, QByteArray* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        *error = writer.errorString().toUtf8();
        return {};
    }
    return bytes;
}

} // namespace velk::pictures
