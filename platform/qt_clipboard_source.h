#pragma once

#include "platform/clipboard_source.h"

// The clipboard as Qt's own QClipboard reports it: the source of last resort, where no source
// of the session's own can run (the offscreen platform, a desktop offering none). Qt reads the
// text when told of a change, and may wait on the clipboard's owner while it does.
class QtClipboardSource : public ClipboardSource {
    Q_OBJECT
public:
    using ClipboardSource::ClipboardSource;

    bool start() override;
    // Where the desktop tells no program of changes while another has the focus: the
    // clipboard is read again when a window of ours becomes active, a change if its text is new.
    void setReadOnActivation(bool on) { m_readOnActivation = on; }
    bool hasText() const override { return m_hasText; }
    QString text() const override { return m_text; }

private:
    void read();

    bool m_started = false;
    bool m_readOnActivation = false;
    bool m_hasText = false;
    QString m_text;
};
