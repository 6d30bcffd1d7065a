// What the extension does, apart from the shell: it is handed the shell's selection object and
// its selection types, and sends to Kavix's socket with Gio. Kept free of the shell's own
// modules so that it runs under plain gjs too.
/* exported ClipboardRelay, socketPaths */
'use strict';

const {Gio, GLib} = imports.gi;

const SecretHint = 'x-kde-passwordManagerHint';
// In the order a paste prefers them; all read as UTF-8.
const TextTypes = ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'];
// A copy larger than Kavix takes (its ClipboardSource::MaxTextBytes) is not sent at all.
const MaxBytes = 32 * 1024 * 1024;

// Where this user's Kavix listens: its socket in the runtime folder, named after the display it
// was started on (Kavix names it after WAYLAND_DISPLAY, else after DISPLAY).
function socketPaths(environment) {
    const runtime = environment.XDG_RUNTIME_DIR;
    if (!runtime)
        return [];
    const clean = name => name.replace(/[^A-Za-z0-9.-]/g, '_');
    const paths = [];
    const wayland = environment.WAYLAND_DISPLAY;
    if (wayland)
        paths.push(`${runtime}/kavix-${clean(`wayland-${GLib.path_get_basename(wayland)}`)}.socket`);
    const x11 = environment.DISPLAY;
    if (x11) {
        const colon = x11.lastIndexOf(':');
        const dot = x11.indexOf('.', colon + 1);
        const display = colon >= 0 && dot > colon ? x11.slice(0, dot) : x11;
        paths.push(`${runtime}/kavix-${clean(`x11${display.replace(/:/g, '-')}`)}.socket`);
    }
    return paths;
}

var ClipboardRelay = class {
    // selection: the shell's Meta.Selection; types: {clipboard, primary} of Meta.SelectionType;
    // paths: Kavix's socket paths, the first that answers taken.
    constructor(selection, types, paths) {
        this._selection = selection;
        this._types = types;
        this._paths = paths;
        this._ownerChangedId = 0;
        this._cancellable = null;
        this._sending = false;
        this._waiting = new Map(); // the latest message per kind, while one is being sent
    }

    enable() {
        this._cancellable = new Gio.Cancellable();
        this._ownerChangedId = this._selection.connect('owner-changed',
            (selection, type) => this._ownerChanged(type));
        this._queue('shell-hello', null);
    }

    disable() {
        if (this._ownerChangedId)
            this._selection.disconnect(this._ownerChangedId);
        this._ownerChangedId = 0;
        this._cancellable.cancel();
        this._cancellable = null;
        this._waiting.clear();
    }

    // Kavix has just started (its socket appeared): it hears that the extension is there.
    kavixStarted() {
        if (this._cancellable)
            this._queue('shell-hello', null);
    }

    _ownerChanged(type) {
        // Nothing is read while no Kavix listens.
        if (!this._paths.some(path => GLib.file_test(path, GLib.FileTest.EXISTS)))
            return;
        let kind;
        if (type === this._types.clipboard)
            kind = 'shell-clipboard';
        else if (type === this._types.primary)
            kind = 'shell-selection';
        else
            return;
        this._readText(type, this._cancellable).then(text => {
            if (text !== null)
                this._queue(kind, text);
        }).catch(e => logError(e, 'Kavix clipboard'));
    }

    // The text of the selection; '' for one without text or marked secret; null when the read
    // was cancelled.
    async _readText(type, cancellable) {
        const types = this._selection.get_mimetypes(type) || [];
        if (types.includes(SecretHint)) {
            // A hint that cannot be read may say secret: the text is then left unread.
            const hint = await this._transfer(type, SecretHint, cancellable, false);
            if (hint === null)
                return null;
            if (hint === false ||
                new TextDecoder().decode(hint).replace(/\0/g, '').trim() === 'secret')
                return '';
        }
        const textType = TextTypes.find(t => types.includes(t));
        if (!textType)
            return '';
        const bytes = await this._transfer(type, textType, cancellable);
        if (bytes === null)
            return null;
        return new TextDecoder().decode(bytes);
    }

    // What the owner gives of mimeType; null when cancelled, failed when the owner gives nothing.
    _transfer(type, mimeType, cancellable, failed = new Uint8Array()) {
        return new Promise(resolve => {
            const stream = Gio.MemoryOutputStream.new_resizable();
            this._selection.transfer_async(type, mimeType, -1, stream, cancellable,
                (selection, result) => {
                    try {
                        selection.transfer_finish(result);
                        stream.close(null);
                        resolve(stream.steal_as_bytes().get_data() || new Uint8Array());
                    } catch (e) {
                        resolve(cancellable && cancellable.is_cancelled() ? null : failed);
                    }
                });
        });
    }

    // One message at a time, in order; of the ones that wait, only the latest of each kind.
    _queue(kind, text) {
        this._waiting.delete(kind);
        this._waiting.set(kind, text);
        if (!this._sending)
            this._sendNext();
    }

    _sendNext() {
        const next = this._waiting.entries().next();
        if (next.done || !this._cancellable) {
            this._sending = false;
            return;
        }
        const [kind, text] = next.value;
        this._waiting.delete(kind);
        this._sending = true;
        let request;
        if (text === null) {
            request = new TextEncoder().encode(`${kind}\n`);
        } else {
            let body = new TextEncoder().encode(text);
            if (body.length > MaxBytes)
                body = new Uint8Array();
            const line = new TextEncoder().encode(`${kind} ${body.length}\n`);
            request = new Uint8Array(line.length + body.length);
            request.set(line);
            request.set(body, line.length);
        }
        this._send(request, 0, this._cancellable).finally(() => this._sendNext());
    }

    // Tries each socket path in turn; a Kavix that does not run is no error.
    async _send(request, index, cancellable) {
        if (index >= this._paths.length)
            return false;
        const client = new Gio.SocketClient({timeout: 2});
        let connection;
        try {
            connection = await new Promise((resolve, reject) => {
                client.connect_async(Gio.UnixSocketAddress.new(this._paths[index]), cancellable,
                    (c, result) => {
                        try {
                            resolve(c.connect_finish(result));
                        } catch (e) {
                            reject(e);
                        }
                    });
            });
        } catch (e) {
            return this._send(request, index + 1, cancellable);
        }
        try {
            await new Promise((resolve, reject) => {
                connection.get_output_stream().write_all_async(request, GLib.PRIORITY_DEFAULT,
                    cancellable, (stream, result) => {
                        try {
                            stream.write_all_finish(result);
                            resolve();
                        } catch (e) {
                            reject(e);
                        }
                    });
            });
            // Kavix answers one line and closes; the answer is read so that it is not cut off.
            await new Promise(resolve => {
                connection.get_input_stream().read_bytes_async(256, GLib.PRIORITY_DEFAULT,
                    cancellable, (stream, result) => {
                        try {
                            stream.read_bytes_finish(result);
                        } catch (e) {
                        }
                        resolve();
                    });
            });
        } catch (e) {
        }
        connection.close(null);
        return true;
    }
};
