// For the tests only: lets them drive the headless shell through org.gnome.Shell.Eval.
/* exported init */
function init() {
    return {
        enable() {
            global.context.unsafe_mode = true;
        },
        disable() {
            global.context.unsafe_mode = false;
        },
    };
}
