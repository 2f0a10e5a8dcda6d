import QtQuick

// A panel of the step column that another module supplies; absent, it takes no
// space.
Loader {
    visible: active && item !== null
    width: 328
}
