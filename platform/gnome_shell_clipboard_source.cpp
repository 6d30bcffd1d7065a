#include "platform/gnome_shell_clipboard_source.h"

namespace {

struct ShellState {
    bool answered = false;
    std::optional<QString> selection;
    GnomeShellClipboardSource *source = nullptr; // the started one
};

ShellState &shell() {
    static ShellState state;
    return state;
}

} // namespace

GnomeShellClipboardSource::GnomeShellClipboardSource(std::unique_ptr<ClipboardSource> fallback,
                                                     QObject *parent)
    : ClipboardSource(parent), m_fallback(std::move(fallback)) {}

GnomeShellClipboardSource::~GnomeShellClipboardSource() {
    if (shell().source == this)
        shell().source = nullptr;
}

bool GnomeShellClipboardSource::start() {
    shell().source = this;
    m_fromShell = shell().answered;
    if (m_fallback && !m_fromShell) {
        if (m_fallback->start()) {
            connect(m_fallback.get(), &ClipboardSource::changed, this, [this] {
                if (!m_fromShell)
                    emit changed();
            });
        } else {
            m_fallback.reset();
        }
    }
    return true; // the extension may speak up at any time
}

bool GnomeShellClipboardSource::hasText() const {
    if (!m_fromShell && m_fallback)
        return m_fallback->hasText();
    return m_hasText;
}

QString GnomeShellClipboardSource::text() const {
    if (!m_fromShell && m_fallback)
        return m_fallback->text();
    return m_text;
}

void GnomeShellClipboardSource::takeOver() {
    if (m_fromShell)
        return;
    m_fromShell = true;
    if (m_fallback) {
        m_hasText = m_fallback->hasText();
        m_text = m_fallback->text();
        // Not from inside its own signal, which may be on the stack.
        m_fallback.release()->deleteLater();
    }
}

void GnomeShellClipboardSource::shellChanged(const QString &text) {
    takeOver();
    m_hasText = !text.isEmpty();
    m_text = text;
    emit changed();
}

void ShellExtensionSaidHello() {
    shell().answered = true;
    if (shell().source)
        shell().source->takeOver();
}

void ShellClipboardChanged(const QString &text) {
    shell().answered = true;
    if (shell().source)
        shell().source->shellChanged(text);
}

void ShellSelectionChanged(const QString &text) {
    shell().answered = true;
    shell().selection = text;
}

bool ShellExtensionAnswered() {
    return shell().answered;
}

std::optional<QString> ShellSelection() {
    return shell().selection;
}

void ResetShellExtensionState() {
    GnomeShellClipboardSource *source = shell().source;
    shell() = ShellState{};
    shell().source = source;
}
