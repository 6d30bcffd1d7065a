// A keyboard for the headless shell, which has none, so that a window there gets the keyboard
// focus that a Wayland program needs to copy. Each line on standard input presses Shift once
// (a program that copies with the serial of its last key event needs one); "pressed" answers.
const {Gio, GLib} = imports.gi;

const call = (path, iface, method, args) => Gio.DBus.session.call_sync(
    'org.gnome.Mutter.RemoteDesktop', path, `org.gnome.Mutter.RemoteDesktop${iface}`, method,
    args, null, Gio.DBusCallFlags.NONE, -1, null);
const [session] = call('/org/gnome/Mutter/RemoteDesktop', '', 'CreateSession', null)
    .deep_unpack();
call(session, '.Session', 'Start', null);
const press = () => {
    call(session, '.Session', 'NotifyKeyboardKeycode', new GLib.Variant('(ub)', [42, true]));
    call(session, '.Session', 'NotifyKeyboardKeycode', new GLib.Variant('(ub)', [42, false]));
};
press(); // the keyboard device exists from the first key on
print('keyboard ready');

const loop = new GLib.MainLoop(null, false);
const input = new Gio.DataInputStream({
    base_stream: new Gio.UnixInputStream({fd: 0, close_fd: false}),
});
const readLine = () => input.read_line_async(GLib.PRIORITY_DEFAULT, null, (stream, result) => {
    const [line] = stream.read_line_finish_utf8(result);
    if (line === null) {
        loop.quit();
        return;
    }
    press();
    print('pressed');
    readLine();
});
readLine();
loop.run();
