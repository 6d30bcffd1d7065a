// Kavix's GNOME Shell extension: mutter lets no program watch the clipboard in the background,
// so the shell hands each copy and selection to a running Kavix of this user and session.
/* exported init */
'use strict';

const {Gio, GLib, Meta} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Me = ExtensionUtils.getCurrentExtension();
const {ClipboardRelay, socketPaths} = Me.imports.relay;

class KavixClipboard {
    enable() {
        const environment = {};
        for (const name of ['XDG_RUNTIME_DIR', 'WAYLAND_DISPLAY', 'DISPLAY'])
            environment[name] = GLib.getenv(name);
        const paths = socketPaths(environment);
        this._relay = new ClipboardRelay(global.display.get_selection(), {
            clipboard: Meta.SelectionType.SELECTION_CLIPBOARD,
            primary: Meta.SelectionType.SELECTION_PRIMARY,
        }, paths);
        this._relay.enable();
        // A Kavix started later hears that the extension is there.
        this._monitor = null;
        if (environment.XDG_RUNTIME_DIR) {
            this._monitor = Gio.File.new_for_path(environment.XDG_RUNTIME_DIR)
                .monitor_directory(Gio.FileMonitorFlags.NONE, null);
            this._monitor.connect('changed', (monitor, file, other, event) => {
                if (event === Gio.FileMonitorEvent.CREATED && paths.includes(file.get_path()))
                    this._relay.kavixStarted();
            });
        }
    }

    disable() {
        if (this._monitor)
            this._monitor.cancel();
        this._monitor = null;
        this._relay.disable();
        this._relay = null;
    }
}

function init() {
    return new KavixClipboard();
}
