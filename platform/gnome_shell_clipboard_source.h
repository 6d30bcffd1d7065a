#pragma once

#include "platform/clipboard_source.h"

#include <QString>

#include <memory>
#include <optional>

// The clipboard on GNOME, where mutter offers programs no data-control: Kavix's GNOME Shell
// extension (packaging/gnome-shell) watches the shell's selections and hands each copy's text
// to this Kavix through its own socket. Until the extension has been heard from, the fallback
// source (X11 through XWayland, where there is one) goes on reporting its copies; from then on
// the shell alone speaks, so that no copy comes twice.
class GnomeShellClipboardSource final : public ClipboardSource {
    Q_OBJECT
public:
    static constexpr const char *ExtensionUuid = "kavix@kavix.org";

    explicit GnomeShellClipboardSource(std::unique_ptr<ClipboardSource> fallback,
                                       QObject *parent = nullptr);
    ~GnomeShellClipboardSource() override;

    bool start() override;
    bool hasText() const override;
    QString text() const override;

private:
    friend void ShellClipboardChanged(const QString &text);
    friend void ShellExtensionSaidHello();

    void takeOver();
    void shellChanged(const QString &text);

    std::unique_ptr<ClipboardSource> m_fallback;
    bool m_fromShell = false;
    bool m_hasText = false;
    QString m_text;
};

// How long Kavix gives a running extension to say it is there before telling how to enable it.
constexpr int ShellExtensionGraceMs = 3000;

// What the extension sends, as the remote control receives it.
// The extension is enabled and sees this Kavix.
void ShellExtensionSaidHello();
// A copy; an empty text is a change without text (a picture, a secret).
void ShellClipboardChanged(const QString &text);
// A new selection; empty when the selection holds no text.
void ShellSelectionChanged(const QString &text);

// Has the extension been heard from since Kavix started?
bool ShellExtensionAnswered();
// The latest selection the extension told of; none before the first.
std::optional<QString> ShellSelection();
// Forgets what the extension said (tests).
void ResetShellExtensionState();
