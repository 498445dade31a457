// SAMPLE PRODUCT DATA: the display names below are invented placeholders; the maker
// replaces them with the names of the real device models. Keep the modem designation
// "SIM300/SIM900" in the names of the GSM modules 27, 33, 40 and 61: the loader shortens it
// for their old firmwares.
#include <array>

#include "firmware/catalogue.h"
#include "firmware/data/product_data.h"

namespace quillon {
namespace {

// Display name by device type code; nullptr where the catalogue has no model.
constexpr std::array<const char*, kCatalogueLastCode + 1> kDisplayNames = {
    nullptr,  // 0: no device type
    "LCD keypad KP-1",  // 1
    "Zone expander ZE-2",  // 2
    "Output expander OE-3",  // 3
    "Factory tester FT-4",  // 4
    nullptr,  // 5
    "Proximity card reader PR-6",  // 6
    "Radio receiver RR-7",  // 7
    "Power supply expander PS-8",  // 8
    "Bus converter BC-9",  // 9
    "Relay module RM-10",  // 10
    "Voice message module VM-11",  // 11
    "Printer interface PI-12",  // 12
    "Key switch module KS-13",  // 13
    "Siren driver SD-14",  // 14
    "Door controller DC-15",  // 15
    "Bus tester BT-16",  // 16
    "Touch keypad TK-17",  // 17
    "Wireless siren WS-18",  // 18
    "LCD keypad KP-19",  // 19
    "Temperature module TM-20",  // 20
    "LCD keypad KP-21",  // 21
    "Zone expander ZE-22",  // 22
    "Output expander OE-23",  // 23
    "Factory tester FT-24",  // 24
    "Proximity card reader PR-25",  // 25
    "GPRS monitoring module GP-26",  // 26
    "GSM module GM-27 SIM300/SIM900",  // 27
    "Wireless keypad WK-28",  // 28
    "Radio receiver RR-29",  // 29
    "Power supply expander PS-30",  // 30
    "Bus converter BC-31",  // 31
    "Relay module RM-32",  // 32
    "GSM module GM-33 SIM300/SIM900",  // 33
    "GSM module GM-34",  // 34
    "Voice message module VM-35",  // 35
    "Keypad KP-36",  // 36
    "Printer interface PI-37",  // 37
    "Key switch module KS-38",  // 38
    "GSM/LTE communicator LC-39",  // 39
    "GSM module GM-40 SIM300/SIM900",  // 40
    "GSM/LTE communicator LC-41",  // 41
    "Siren driver SD-42",  // 42
    "Door controller DC-43",  // 43
    "Bus tester BT-44",  // 44
    "Touch keypad TK-45",  // 45
    "Wireless siren WS-46",  // 46
    "Temperature module TM-47",  // 47
    "LCD keypad KP-48",  // 48
    "Zone expander ZE-49",  // 49
    "Output expander OE-50",  // 50
    "Factory tester FT-51",  // 51
    "Proximity card reader PR-52",  // 52
    "Radio receiver RR-53",  // 53
    "Power supply expander PS-54",  // 54
    "Bus converter BC-55",  // 55
    "Relay module RM-56",  // 56
    "Zone module ZM-57",  // 57
    "Output module OM-58",  // 58
    "Relay module RM-59",  // 59
    "Voice message module VM-60",  // 60
    "GSM module GM-61 SIM300/SIM900",  // 61
    "Printer interface PI-62",  // 62
    "Key switch module KS-63",  // 63
    "Siren driver SD-64",  // 64
    "Door controller DC-65",  // 65
    "Bus tester BT-66",  // 66
    "Touch keypad TK-67",  // 67
    "Touch keypad TK-68",  // 68
    "Wireless siren WS-69",  // 69
    "Temperature module TM-70",  // 70
    "LCD keypad KP-71",  // 71
    "Zone expander ZE-72",  // 72
    "Output expander OE-73",  // 73
    "Factory tester FT-74",  // 74
    "Proximity card reader PR-75",  // 75
    "Radio receiver RR-76",  // 76
    "Power supply expander PS-77",  // 77
    "Bus converter BC-78",  // 78
    "Relay module RM-79",  // 79
    "Voice message module VM-80",  // 80
    "Printer interface PI-81",  // 81
    "Key switch module KS-82",  // 82
    "Siren driver SD-83",  // 83
    "Door controller DC-84",  // 84
    "Bus tester BT-85",  // 85
    "Touch keypad TK-86",  // 86
    "Wireless siren WS-87",  // 87
    "Temperature module TM-88",  // 88
    "Signal repeater SR-89",  // 89
    "LCD keypad KP-90",  // 90
    "Zone expander ZE-91",  // 91
    "Output expander OE-92",  // 92
    "LCD keypad KP-93",  // 93
    "Factory tester FT-94",  // 94
    "Proximity card reader PR-95",  // 95
    "Radio receiver RR-96",  // 96
    "Power supply expander PS-97",  // 97
    "Bus converter BC-98",  // 98
    "GSM module GM-99",  // 99
    "GSM/LTE communicator LC-100",  // 100
    "Relay module RM-101",  // 101
    "Voice message module VM-102",  // 102
    "Printer interface PI-103",  // 103
    "Keypad KP-104",  // 104
    "GSM/LTE communicator LC-105",  // 105
    nullptr,  // 106
    nullptr,  // 107
    nullptr,  // 108
    "Key switch module KS-109",  // 109
    "Siren driver SD-110",  // 110
    "Door controller DC-111",  // 111
    "Bus tester BT-112",  // 112
    "Touch keypad TK-113",  // 113
    "Wireless siren WS-114",  // 114
    "Temperature module TM-115",  // 115
    "LCD keypad KP-116",  // 116
    "Zone expander ZE-117",  // 117
    "Output expander OE-118",  // 118
    "Factory tester FT-119",  // 119
    "Proximity card reader PR-120",  // 120
    "Radio receiver RR-121",  // 121
    "Power supply expander PS-122",  // 122
    "Bus converter BC-123",  // 123
    "Relay module RM-124",  // 124
    "Voice message module VM-125",  // 125
    "Printer interface PI-126",  // 126
    "Key switch module KS-127",  // 127
    "Siren driver SD-128",  // 128
    "Door controller DC-129",  // 129
    "Bus tester BT-130",  // 130
    "Control panel DX-64",  // 131
    "Touch keypad TK-132",  // 132
    "Wireless siren WS-133",  // 133
    "Temperature module TM-134",  // 134
    "Ethernet module EM-135",  // 135
    "LCD keypad KP-136",  // 136
    "GPRS monitoring module GP-137",  // 137
    "Zone expander ZE-138",  // 138
    "Output expander OE-139",  // 139
    "Factory tester FT-140",  // 140
    "Proximity card reader PR-141",  // 141
    "Radio receiver RR-142",  // 142
    "Power supply expander PS-143",  // 143
    "Bus converter BC-144",  // 144
    nullptr,  // 145
    "Alarm control panel AX-146",  // 146
    "Alarm control panel AX-147",  // 147
    "Alarm control panel AX-148",  // 148
    "Relay module RM-149",  // 149
    "Voice message module VM-150",  // 150
    "Printer interface PI-151",  // 151
    "Alarm control panel AX-152",  // 152
    "Alarm control panel AX-153",  // 153
    "Control panel DX-64 variant S",  // 154
    nullptr,  // 155
    nullptr,  // 156
    "Wireless system controller WC-157",  // 157
    "Wireless system controller WC-158",  // 158
    "Key switch module KS-159",  // 159
    "Siren driver SD-160",  // 160
    "Door controller DC-161",  // 161
    "Bus tester BT-162",  // 162
    "Touch keypad TK-163",  // 163
    nullptr,  // 164
    "Wireless siren WS-165",  // 165
    "Control panel BX-166",  // 166
    "Control panel BX-167",  // 167
    "Control panel BX-168",  // 168
    "Alarm control panel AX-169",  // 169
    "Alarm control panel AX-170",  // 170
    "Alarm control panel AX-171",  // 171
    "Alarm control panel AX-172",  // 172
    "Alarm control panel AX-173",  // 173
    "Alarm control panel AX-174",  // 174
    "Alarm control panel AX-175",  // 175
    "Wireless keypad WK-176",  // 176
    nullptr,  // 177
    "Temperature module TM-178",  // 178
    "LCD keypad KP-179",  // 179
    nullptr,  // 180
    nullptr,  // 181
    nullptr,  // 182
    nullptr,  // 183
    nullptr,  // 184
    nullptr,  // 185
    nullptr,  // 186
    nullptr,  // 187
    nullptr,  // 188
    "Zone expander ZE-189",  // 189
    "Card reader CR-190",  // 190
    "Control panel DX-64 variant T",  // 191
    nullptr,  // 192
    "Zone expander BE-193 (BX panels)",  // 193
    "Output expander BE-194 (BX panels)",  // 194
    "Power supply expander BE-195 (BX panels)",  // 195
    "Proximity reader expander BE-196 (BX panels)",  // 196
    "Keypad expander BE-197 (BX panels)",  // 197
    "Zone expander BE-198 (BX panels)",  // 198
    "Output expander BE-199 (BX panels)",  // 199
    "Power supply expander BE-200 (BX panels)",  // 200
    "Proximity reader expander BE-201 (BX panels)",  // 201
    "Keypad expander BE-202 (BX panels)",  // 202
    "Zone expander BE-203 (BX panels)",  // 203
    "Output expander BE-204 (BX panels)",  // 204
    "Power supply expander BE-205 (BX panels)",  // 205
    "Proximity reader expander BE-206 (BX panels)",  // 206
    "Keypad expander BE-207 (BX panels)",  // 207
    "Output expander OE-208",  // 208
    "Factory tester FT-209",  // 209
    "Zone expander JE-210",  // 210
    "Output expander JE-211",  // 211
    "Power supply expander JE-212",  // 212
    "Zone and output expander JE-213",  // 213
    "Relay expander JE-214",  // 214
    "Proximity card reader PR-215",  // 215
    "Radio receiver RR-216",  // 216
    "Card reader CR-217",  // 217
    "Wireless system controller WC-218 915 MHz",  // 218
    "Wireless system controller WC-219 915 MHz",  // 219
    "Power supply expander PS-220",  // 220
    nullptr,  // 221
    nullptr,  // 222
    "Bus converter BC-223",  // 223
    "Relay module RM-224",  // 224
    "Voice message module VM-225",  // 225
    "Printer interface PI-226",  // 226
    "Key switch module KS-227",  // 227
    "Siren driver SD-228",  // 228
    "Door controller DC-229",  // 229
    "Bus tester BT-230",  // 230
    "GSM module GM-231",  // 231
    "GPRS monitoring module GP-232",  // 232
    "Touch keypad TK-233",  // 233
    "Wireless siren WS-234",  // 234
    "Temperature module TM-235",  // 235
    "LCD keypad KP-236",  // 236
    "Zone expander ZE-237",  // 237
    "Output expander OE-238",  // 238
    "Factory tester FT-239",  // 239
    "Proximity card reader PR-240",  // 240
    "Alarm control panel AX-241",  // 241
    "Alarm control panel AX-242",  // 242
    "Alarm control panel AX-243",  // 243
    "Alarm control panel AX-244",  // 244
    "Alarm control panel AX-245",  // 245
    "Alarm control panel AX-246",  // 246
    "Alarm control panel AX-247",  // 247
    "Alarm control panel AX-248",  // 248
    "Zone expander JE-249",  // 249
    "Output expander JE-250",  // 250
    "Power supply expander JE-251",  // 251
    "Zone and output expander JE-252",  // 252
    "Relay expander JE-253",  // 253
    "Radio receiver RR-254",  // 254
    "Power supply expander PS-255",  // 255
    "Wireless system controller WC-256",  // 256
    "Wireless system controller WC-257",  // 257
    "Wireless system controller WC-258 915 MHz",  // 258
    "Wireless system controller WC-259 915 MHz",  // 259
    nullptr,  // 260
    "GSM/LTE communicator LC-261",  // 261
    "Bus converter BC-262",  // 262
    "Alarm control panel AX-263",  // 263
    "Alarm control panel AX-264",  // 264
    "Alarm control panel AX-265",  // 265
    "Alarm control panel AX-266",  // 266
    "Alarm control panel AX-267",  // 267
    nullptr,  // 268
    nullptr,  // 269
    nullptr,  // 270
    nullptr,  // 271
    nullptr,  // 272
    nullptr,  // 273
    nullptr,  // 274
    nullptr,  // 275
    nullptr,  // 276
    nullptr,  // 277
    nullptr,  // 278
    nullptr,  // 279
    nullptr,  // 280
    nullptr,  // 281
    nullptr,  // 282
    nullptr,  // 283
    nullptr,  // 284
    "Relay module RM-285",  // 285
    "Card reader CR-286",  // 286
    "Card reader CR-287",  // 287
    "Voice message module VM-288",  // 288
    "Printer interface PI-289",  // 289
    "Card reader CR-290",  // 290
    "Card reader CR-291",  // 291
    "Ethernet module EM-292",  // 292
    nullptr,  // 293
    "Card reader CR-294",  // 294
    "Key switch module KS-295",  // 295
    "Siren driver SD-296",  // 296
    "Card reader CR-297",  // 297
    "Door controller DC-298",  // 298
    "Bus tester BT-299",  // 299
    "Touch keypad TK-300",  // 300
    "Wireless system controller WC-301 865 MHz",  // 301
    "Wireless system controller WC-302 865 MHz",  // 302
    "Wireless system controller WC-303 865 MHz",  // 303
    "Wireless system controller WC-304 865 MHz",  // 304
    "Wireless siren WS-305",  // 305
    nullptr,  // 306
    "GSM/LTE communicator LC-307",  // 307
    "GSM/LTE communicator LC-308",  // 308
    nullptr,  // 309
    "Temperature module TM-310",  // 310
    "Card reader CR-311",  // 311
    nullptr,  // 312
    "LCD keypad KP-313",  // 313
    "Zone expander ZE-314",  // 314
};

}  // namespace

// Looks a device type code up by using it as an index into kDisplayNames. Every entry not written
// in the initializer is a null pointer, so a code in a gap gives nullptr just as code 0 does. For
// example, 27 gives "GSM module GM-27 SIM300/SIM900" and 5 gives nullptr.
const char* CatalogueDisplayName(std::uint16_t code) {
  // The bounds check matters because the argument can be any 16-bit value while the array only has
  // kCatalogueLastCode + 1 entries. Without it a code such as 65535 would read past the table;
  // with it, it gives nullptr.
  return code < kDisplayNames.size() ? kDisplayNames[code] : nullptr;
}

}  // namespace quillon
