#include "app/command_line.h"

namespace {
const QString ProgramName = QStringLiteral("kavix");
}

QCommandLineOption OptionRow::option() const {
    QCommandLineOption made(name, description, valueName);
    if (description.isEmpty())
        made.setFlags(QCommandLineOption::HiddenFromHelp);
    return made;
}

CommandLine::CommandLine()
    : m_help({QStringLiteral("h"), QStringLiteral("help")},
             QStringLiteral("Print a summary of the options and exit.")),
      m_version({QStringLiteral("v"), QStringLiteral("version")},
                QStringLiteral("Print the version of Kavix and exit.")),
      // Qt's own, which the application object reads; known here so that they are no errors.
      m_platform(QStringLiteral("platform"), QString(), QStringLiteral("name")),
      m_display(QStringLiteral("display"), QString(), QStringLiteral("name")) {
    // Qt's options have one dash: -platform offscreen.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.setApplicationDescription(QStringLiteral("Reads copied text aloud."));
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
    for (QCommandLineOption *qtOption : {&m_platform, &m_display}) {
        qtOption->setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(*qtOption);
    }
}

CommandLine::Outcome CommandLine::parse(const QStringList &arguments) {
    if (!m_parser.parse(arguments))
        return {true, 2,
                ProgramName + QStringLiteral(": ") + m_parser.errorText() +
                    QStringLiteral("\nTry 'kavix --help'.\n")};
    if (m_parser.isSet(m_help))
        return {true, 0, helpText()};
    if (m_parser.isSet(m_version))
        return {true, 0, versionText()};
    // Only a save takes words: its text.
    if (!m_parser.positionalArguments().isEmpty() &&
        !m_parser.optionNames().contains(QStringLiteral("save-audio")))
        return {true, 2,
                ProgramName + QStringLiteral(": no file or other argument is taken: ") +
                    m_parser.positionalArguments().constFirst() +
                    QStringLiteral("\nTry 'kavix --help'.\n")};
    return {};
}

QString CommandLine::helpText() const {
    // Qt names the program by how it was started (or not at all before the application object
    // exists); the manual page's name is the one to show.
    const QString text = m_parser.helpText();
    return QStringLiteral("Usage: %1 [options]").arg(ProgramName) + text.mid(text.indexOf(u'\n'));
}

QString CommandLine::versionText() {
    return ProgramName + u' ' + ProgramVersion() + u'\n';
}

QString ProgramVersion() {
#ifdef KAVIX_VERSION
    return QStringLiteral(KAVIX_VERSION);
#else
    return QStringLiteral("unknown");
#endif
}

QString DesktopEntryId() {
#ifdef KAVIX_DESKTOP_ID
    return QStringLiteral(KAVIX_DESKTOP_ID);
#else
    return QStringLiteral("org.kavix.Kavix");
#endif
}

std::optional<QString> NoDisplayMessage(const QProcessEnvironment &environment,
                                        const QCommandLineParser &parsed) {
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        parsed.isSet(QStringLiteral("display")))
        return std::nullopt;
    const QString platform = parsed.isSet(QStringLiteral("platform"))
                                 ? parsed.value(QStringLiteral("platform"))
                                 : environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // "offscreen:size=…", "wayland;xcb": the first name is the one tried first.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0).trimmed();
    if (first == u"offscreen" || first == u"minimal" || first == u"vnc" || first == u"linuxfb" ||
        first == u"eglfs" || first == u"vkkhrdisplay")
        return std::nullopt;
    return QStringLiteral("kavix: no display: run it inside a desktop session, or set DISPLAY or "
                          "WAYLAND_DISPLAY");
}
