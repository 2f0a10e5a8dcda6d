#include "qml_harness.h"
