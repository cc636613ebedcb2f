// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setOrganizationName(QStringLiteral("Quillmate"));
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
