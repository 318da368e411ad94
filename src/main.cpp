#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KavreloMinnesKort"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavrelo Viziredova"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kavrelo Viziredova"));
    window.show();
    return app.exec();
}
