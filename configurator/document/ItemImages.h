// The image indexes of the item pictures, as the table definitions and the
// document give them: the position of each picture in the small and large
// strips of CBitmapDef.
#pragma once

namespace configdoc {

enum EItemImage : int {
    IMAGE_DEVICE = 0,
    IMAGE_FOLDER = 1,
    IMAGE_DATA_ITEM = 2, // numbers
    IMAGE_SERVER = 3,    // the address space and the templates
    IMAGE_CONVERSIONS_ROOT = 4,
    IMAGE_DEVICE_PARAMETERS_ROOT = 5,
    IMAGE_SIMULATION_SIGNALS_ROOT = 6,
    IMAGE_ALARM_DEFINITIONS_ROOT = 7,
    IMAGE_CONVERSION = 8,
    IMAGE_DEVICE_PARAMETER = 9,
    IMAGE_SIMULATION_SIGNAL = 10,
    IMAGE_LIMIT_ALARM = 11,
    IMAGE_DIGITAL_ALARM = 12,
    IMAGE_FOLDER_OPEN = 13,
    IMAGE_DATA_ITEM_TEXT = 14,
    IMAGE_DATA_ITEM_BOOL = 15,
    IMAGE_SIMPLE_TEMPLATES = 16,
    IMAGE_SIMPLE_TEMPLATES_OPEN = 17,
    IMAGE_PARAMETERIZED_TEMPLATES = 18,
    IMAGE_PARAMETERIZED_TEMPLATES_OPEN = 19,
    IMAGE_COUNT = 20
};

} // namespace configdoc
