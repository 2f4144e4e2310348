// Draws the program's pictures into PNG files in the folder given:
//   icon-128-32.png, icon-128-256.png  the program icon (About box, window, menus)
//   bitmap-129.png                     the main dialog's banner
//   bitmap-131.png                     the link to the maker's web site
//   bitmap-137.png                     the mail picture of Send debug log
//   drive-16.png, drive-32.png         a drive, for the volume list
// The PNGs are kept in the repository; run this again after changing a picture:
//   g++ -std=c++20 -fPIC DrawPictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o draw-pictures
//   QT_QPA_PLATFORM=offscreen ./draw-pictures .
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kPurple(134, 41, 94);
const QColor kDarkPurple(103, 33, 73);
const QColor kCream(252, 253, 217);
const QColor kOrange(232, 140, 40);

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QFont Bold(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// A purple tile with a map of clusters, some of them out of place.
QImage ProgramIcon(int size)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;
    QLinearGradient tile(0, 0, 0, size);
    tile.setColorAt(0, kPurple.lighter(125));
    tile.setColorAt(1, kDarkPurple);
    p.setPen(QPen(kDarkPurple.darker(130), s));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, size - s, size - s), 6 * s, 6 * s);
    // 4 x 4 clusters: used ones cream, fragments orange, free ones dim.
    const char* map = "uuuf"
                      "uxuf"
                      "fuxu"
                      "xfuu";
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            char c = map[row * 4 + col];
            p.setBrush(c == 'u' ? kCream : c == 'x' ? kOrange : QColor(255, 255, 255, 60));
            p.drawRoundedRect(QRectF((5 + col * 5.75) * s, (5 + row * 5.75) * s, 4.5 * s, 4.5 * s), s, s);
        }
    }
    return image;
}

// Level bars and the program's name, on a transparent ground.
QImage Banner()
{
    QImage image = Canvas(140, 26);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(i < 3 ? kPurple : kOrange);
        const int h = 6 + i * 4;
        p.drawRect(QRect(2 + i * 5, 24 - h, 4, h));
    }
    p.setFont(Bold(18));
    p.setPen(kPurple);
    p.drawText(QRect(30, 0, 110, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VelkLevel2"));
    return image;
}

// The maker's name in a rounded frame, with a pointer to the web site.
QImage MakerLink()
{
    QImage image = Canvas(134, 47);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kPurple, 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1, 1, 132, 45), 7, 7);
    p.setPen(kPurple);
    p.setFont(Bold(20));
    p.drawText(QRect(0, 3, 134, 26), Qt::AlignCenter, QStringLiteral("Ombrix"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(kDarkPurple);
    p.drawText(QRect(0, 28, 134, 14), Qt::AlignCenter, QStringLiteral("visit our web site \u203a"));
    return image;
}

// An envelope with a paper clip.
QImage Mail()
{
    QImage image = Canvas(24, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 5.5, 20, 13));
    QPainterPath flap;
    flap.moveTo(1.5, 5.5);
    flap.lineTo(11.5, 13);
    flap.lineTo(21.5, 5.5);
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    p.setPen(QPen(kPurple, 1.5));
    QPainterPath clip;
    clip.moveTo(17, 10);
    clip.lineTo(17, 2.5);
    clip.arcTo(QRectF(17, 0.75, 4, 3.5), 180, -180);
    clip.lineTo(21, 11);
    p.drawPath(clip);
    return image;
}

// A fixed disk: a grey case, a slot and a green light.
QImage Drive(int size)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 16.0;
    QLinearGradient body(0, 4 * s, 0, 13 * s);
    body.setColorAt(0, QColor(226, 226, 226));
    body.setColorAt(1, QColor(160, 160, 160));
    p.setPen(QPen(QColor(90, 90, 90), s > 1 ? 1.5 : 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5 * s, 4.5 * s, 13 * s, 8 * s), 1.5 * s, 1.5 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(100, 100, 100));
    p.drawRect(QRectF(3.5 * s, 9 * s, 6 * s, 1.2 * s));
    p.setBrush(QColor(60, 200, 70));
    p.drawEllipse(QRectF(11 * s, 8.6 * s, 2 * s, 2 * s));
    return image;
}

bool Save(const QImage& image, const QString& folder, const char* name)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw-pictures FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = Save(ProgramIcon(32), folder, "icon-128-32.png") && Save(ProgramIcon(256), folder, "icon-128-256.png")
        && Save(Banner(), folder, "bitmap-129.png") && Save(MakerLink(), folder, "bitmap-131.png")
        && Save(Mail(), folder, "bitmap-137.png") && Save(Drive(16), folder, "drive-16.png")
        && Save(Drive(32), folder, "drive-32.png");
    return ok ? 0 : 1;
}
