// The GNOME Shell extension's reading of a copy, under plain gjs with a selection of the test's
// own: a copy marked secret, or whose mark cannot be read, never has its text read.
// gjs tests/gnome_shell_relay_test.js EXTENSION-FOLDER; exits 1 on a wrong answer.
'use strict';

const {GLib} = imports.gi;
const System = imports.system;

imports.searchPath.unshift(ARGV[0]);
const {ClipboardRelay} = imports.relay;

const Hint = 'x-kde-passwordManagerHint';
const Text = 'text/plain;charset=utf-8';

// A selection whose owner offers types and answers each with its bytes, or fails it (null).
function selection(offers) {
    return {
        get_mimetypes: () => Object.keys(offers),
        transfer_async(type, mimeType, size, stream, cancellable, done) {
            const answer = offers[mimeType];
            if (answer !== null)
                stream.write_bytes(new GLib.Bytes(new TextEncoder().encode(answer)), null);
            GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                done(this, mimeType);
                return GLib.SOURCE_REMOVE;
            });
        },
        transfer_finish(mimeType) {
            if (offers[mimeType] === null)
                throw new Error('the owner gave nothing');
        },
    };
}

const cases = [
    ['a plain copy', {[Text]: 'Hello there'}, 'Hello there'],
    ['a copy marked secret', {[Hint]: 'secret', [Text]: 'correct horse'}, ''],
    ['a copy whose mark says something else', {[Hint]: 'public', [Text]: 'shown'}, 'shown'],
    ['a copy whose mark cannot be read', {[Hint]: null, [Text]: 'correct horse'}, ''],
    ['a copy without text', {'image/png': 'PNG'}, ''],
];

const loop = new GLib.MainLoop(null, false);
let failures = 0;
let pending = cases.length;
for (const [what, offers, expected] of cases) {
    const relay = new ClipboardRelay(selection(offers), {clipboard: 1, primary: 2}, []);
    relay._readText(1, null).then(text => {
        if (text !== expected) {
            printerr(`${what}: read ${JSON.stringify(text)}, expected ${JSON.stringify(expected)}`);
            failures++;
        }
    }).catch(e => {
        printerr(`${what}: ${e}`);
        failures++;
    }).finally(() => {
        if (--pending === 0)
            loop.quit();
    });
}
GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 20, () => {
    printerr('no answer within 20 s');
    failures++;
    loop.quit();
    return GLib.SOURCE_REMOVE;
});
loop.run();
print(failures ? `${failures} wrong` : `${cases.length} cases right`);
System.exit(failures ? 1 : 0);
