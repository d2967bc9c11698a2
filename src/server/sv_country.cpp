// The IP-to-country table "ip4db.dat" (sorted, non-overlapping IPv4 ranges
// with two-letter codes, read whole and checked before use) and the names
// shown for the codes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/sv_local.h"

namespace {

constexpr const char *IP4DB_FILE = "ip4db.dat";
constexpr int IP4DB_ENTRY_BYTES = 10;  // two big-endian words and two letters

struct countryName_t {
  const char *code;
  const char *name;
};

// Shown to players; the first row is the local network.
constexpr countryName_t COUNTRY_NAMES[] = {
    {"**", "LAN"},
    {"AD", "Andorra"},
    {"AE", "United Arab Emirates"},
    {"AF", "Afghanistan"},
    {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"},
    {"AL", "Albania"},
    {"AM", "Armenia"},
    {"AO", "Angola"},
    {"AP", "Non-spec Asia Pas Location"},
    {"AQ", "Antarctica"},
    {"AR", "Argentina"},
    {"AS", "American Samoa"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AW", "Aruba"},
    {"AX", "Aland Islands"},
    {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegowina"},
    {"BB", "Barbados"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BF", "Burkina Faso"},
    {"BG", "Bulgaria"},
    {"BH", "Bahrain"},
    {"BI", "Burundi"},
    {"BJ", "Benin"},
    {"BL", "Saint Barthelemy"},
    {"BM", "Bermuda"},
    {"BN", "Brunei Darussalam"},
    {"BO", "Bolivia"},
    {"BQ", "Bonaire, Sint Eustatius and Saba"},
    {"BR", "Brazil"},
    {"BS", "Bahamas"},
    {"BT", "Bhutan"},
    {"BV", "Bouvet Island"},
    {"BW", "Botswana"},
    {"BY", "Belarus"},
    {"BZ", "Belize"},
    {"CA", "Canada"},
    {"CC", "Cocos (Keeling) Islands"},
    {"CD", "DR Congo"},
    {"CF", "Central African Republic"},
    {"CG", "Congo Republic"},
    {"CH", "Switzerland"},
    {"CI", "Ivory Coast"},
    {"CK", "Cook Islands"},
    {"CL", "Chile"},
    {"CM", "Cameroon"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CR", "Costa Rica"},
    {"CU", "Cuba"},
    {"CV", "Cape Verde"},
    {"CW", "Curacao"},
    {"CX", "Christmas Island"},
    {"CY", "Cyprus"},
    {"CZ", "Czech Republic"},
    {"DE", "Germany"},
    {"DJ", "Djibouti"},
    {"DK", "Denmark"},
    {"DM", "Dominica"},
    {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"},
    {"EE", "Estonia"},
    {"EG", "Egypt"},
    {"EH", "Western Sahara"},
    {"ER", "Eritrea"},
    {"ES", "Spain"},
    {"ET", "Ethiopia"},
    {"EU", "Europe"},
    {"FI", "Finland"},
    {"FJ", "Fiji"},
    {"FK", "Falkland Islands (Malvinas)"},
    {"FM", "Micronesia"},
    {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"GA", "Gabon"},
    {"GB", "United Kingdom"},
    {"GD", "Grenada"},
    {"GE", "Georgia"},
    {"GF", "French Guiana"},
    {"GG", "Guernsey"},
    {"GH", "Ghana"},
    {"GI", "Gibraltar"},
    {"GL", "Greenland"},
    {"GM", "Gambia"},
    {"GN", "Guinea"},
    {"GP", "Guadeloupe"},
    {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"},
    {"GS", "South Georgia and the South Sandwich Islands"},
    {"GT", "Guatemala"},
    {"GU", "Guam"},
    {"GW", "Guinea-Bissau"},
    {"GY", "Guyana"},
    {"HK", "Hong Kong"},
    {"HM", "Heard Island and McDonald Islands"},
    {"HN", "Honduras"},
    {"HR", "Croatia"},
    {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IM", "Isle of Man"},
    {"IN", "India"},
    {"IO", "British Indian Ocean Territory"},
    {"IQ", "Iraq"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JE", "Jersey"},
    {"JM", "Jamaica"},
    {"JO", "Jordan"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"},
    {"KI", "Kiribati"},
    {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"},
    {"KP", "North Korea"},
    {"KR", "South Korea"},
    {"KW", "Kuwait"},
    {"KY", "Cayman Islands"},
    {"KZ", "Kazakhstan"},
    {"LA", "Lao People's Democratic Republic"},
    {"LB", "Lebanon"},
    {"LC", "Saint Lucia"},
    {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"},
    {"LR", "Liberia"},
    {"LS", "Lesotho"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"},
    {"MC", "Monaco"},
    {"MD", "Republic of Moldova"},
    {"ME", "Montenegro"},
    {"MF", "Saint Martin"},
    {"MG", "Madagascar"},
    {"MH", "Marshall Islands"},
    {"MK", "North Macedonia"},
    {"ML", "Mali"},
    {"MM", "Myanmar"},
    {"MN", "Mongolia"},
    {"MO", "Macao"},
    {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"},
    {"MR", "Mauritania"},
    {"MS", "Montserrat"},
    {"MT", "Malta"},
    {"MU", "Mauritius"},
    {"MV", "Maldives"},
    {"MW", "Malawi"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"MZ", "Mozambique"},
    {"NA", "Namibia"},
    {"NC", "New Caledonia"},
    {"NE", "Niger"},
    {"NF", "Norfolk Island"},
    {"NG", "Nigeria"},
    {"NI", "Nicaragua"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NP", "Nepal"},
    {"NR", "Nauru"},
    {"NU", "Niue"},
    {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"},
    {"PE", "Peru"},
    {"PF", "French Polynesia"},
    {"PG", "Papua New Guinea"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PM", "St. Pierre and Miquelon"},
    {"PN", "Pitcairn"},
    {"PR", "Puerto Rico"},
    {"PS", "Palestine"},
    {"PT", "Portugal"},
    {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Reunion"},
    {"RO", "Romania"},
    {"RS", "Serbia"},
    {"RU", "Russian Federation"},
    {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"},
    {"SB", "Solomon Islands"},
    {"SC", "Seychelles"},
    {"SD", "Sudan"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SH", "Saint Helena"},
    {"SI", "Slovenia"},
    {"SJ", "Svalbard and Jan Mayen"},
    {"SK", "Slovakia"},
    {"SL", "Sierra Leone"},
    {"SM", "San Marino"},
    {"SN", "Senegal"},
    {"SO", "Somalia"},
    {"SR", "Suriname"},
    {"SS", "South Sudan"},
    {"ST", "Sao Tome and Principe"},
    {"SV", "El Salvador"},
    {"SX", "Sint Maarten"},
    {"SY", "Syria"},
    {"SZ", "Eswatini"},
    {"TC", "Turks and Caicos Islands"},
    {"TD", "Chad"},
    {"TF", "French Southern Territories"},
    {"TG", "Togo"},
    {"TH", "Thailand"},
    {"TJ", "Tajikistan"},
    {"TK", "Tokelau"},
    {"TL", "Timor-Leste"},
    {"TM", "Turkmenistan"},
    {"TN", "Tunisia"},
    {"TO", "Tonga"},
    {"TR", "Turkey"},
    {"TT", "Trinidad and Tobago"},
    {"TV", "Tuvalu"},
    {"TW", "Taiwan"},
    {"TZ", "Tanzania"},
    {"UA", "Ukraine"},
    {"UG", "Uganda"},
    {"UM", "U.S. Minor Outlying Islands"},
    {"US", "United States"},
    {"UY", "Uruguay"},
    {"UZ", "Uzbekistan"},
    {"VA", "Holy See (Vatican City State)"},
    {"VC", "Saint Vincent and the Grenadines"},
    {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"},
    {"VI", "U.S. Virgin Islands"},
    {"VN", "Vietnam"},
    {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"},
    {"WS", "Samoa"},
    {"XK", "Kosovo"},
    {"YE", "Yemen"},
    {"YT", "Mayotte"},
    {"ZA", "South Africa"},
    {"ZM", "Zambia"},
    {"ZW", "Zimbabwe"},
};
// Ties the row count to a fixed number, so adding or dropping a row fails to compile until the
// number is changed too.
static_assert(sizeof(COUNTRY_NAMES) / sizeof(COUNTRY_NAMES[0]) == 253);

// The file's layout is kept in memory: all the ranges first, two words each, then all the codes,
// two letters each. A file of 30 bytes holds 3 entries, with ranges in bytes 0 to 23 and codes in
// bytes 24 to 29.
struct countryTable_t {
  int loaded;  // the file was found with a usable size, even if refused
  int count;   // entries; 0 when refused
  byte *data;  // zone copy of the file, ranges in host order
};
countryTable_t ip4db;

// Entry i has its first address at word 2 * i and its last at 2 * i + 1; both ends belong to the
// range. The words are usable only after TakeTable has swapped them.
uint32_t *Ranges() { return (uint32_t *)ip4db.data; }
// The codes start after 8 bytes of range per entry, so the result depends on count being set
// already. They are not zero-terminated: entry i is the letters at 2 * i and 2 * i + 1.
const char *Codes() { return (const char *)ip4db.data + 8 * int64_t(ip4db.count); }

// Plain ASCII comparison, independent of the locale. It also means that the "**" of the first name
// row is not accepted from the file.
bool CodeLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The first entry that breaks the order, overlaps or has a bad code, or -1.
int FirstInvalidEntry() {
  const uint32_t *ranges = Ranges();
  const char *codes = Codes();
  // Zero stands for "no range before this one", which lets a first entry starting at address 0
  // pass.
  uint32_t previousLast = 0;
  for (int i = 0; i < ip4db.count; ++i) {
    uint32_t first = ranges[2 * i], last = ranges[2 * i + 1];
    // Strictly increasing ranges are what the binary search in SV_CountryCodeForAddress relies on.
    // After a range ending at 0x010000FF the next may start at 0x01000100, but not at 0x010000FF,
    // which both would then contain.
    bool ordered = first <= last && (previousLast == 0 || previousLast < first);
    if (!ordered || !CodeLetter(codes[2 * i]) || !CodeLetter(codes[2 * i + 1])) return i;
    previousLast = last;
  }
  return -1;
}

// Reads the entry from the table itself, so it has to be called before DiscardTable.
void ReportInvalidEntry(int i) {
  Com_Print("^3invalid ip4db entry #%i: range=[%08x..%08x], tld=%c%c\n", i, Ranges()[2 * i],
            Ranges()[2 * i + 1], Codes()[2 * i], Codes()[2 * i + 1]);
}

// Leaves loaded alone, so a refused file still counts as loaded and is not read again at each
// lookup. With count at 0 the search loop does not run and the null data is not read.
void DiscardTable() {
  if (ip4db.data) Z_Free(ip4db.data);
  ip4db.data = nullptr;
  ip4db.count = 0;
}

// Positive, whole entries, and countable in 32 bits.
bool UsableSize(int64_t size) {
  // Callers have already turned away sizes of zero and below. A size of 30 passes and 25 does not,
  // as it would end in the middle of an entry. The upper limit lets callers narrow the size to
  // int.
  if (size % IP4DB_ENTRY_BYTES == 0 && size <= INT32_MAX) return true;
  Com_DevPrint("%s(%s): invalid file size %i\n", "SV_LoadIP4DB", IP4DB_FILE, int(size));
  return false;
}

// Takes the checked bytes as the table: ranges to host order, then every
// entry checked; a bad one empties the table again.
void TakeTable(const byte *data, int size) {
  // The old table goes first, since its block would leak when data is overwritten below. If the
  // new bytes prove invalid, the old table is not brought back.
  DiscardTable();
  ip4db.loaded = 1;
  ip4db.data = (byte *)Z_Malloc(size);
  memcpy(ip4db.data, data, size_t(size));
  // Has to be set before Codes() is used, as the start of the codes is worked out from it.
  ip4db.count = size / IP4DB_ENTRY_BYTES;
  uint32_t *ranges = Ranges();
  // Swaps only the two words of each entry; the letters behind them are single bytes and stay as
  // read.
  for (int i = 0; i < 2 * ip4db.count; ++i) ranges[i] = uint32_t(Swap32(int32_t(ranges[i])));
  int invalid = FirstInvalidEntry();
  if (invalid < 0) {
    Com_Print("ip4db: %i entries loaded\n", ip4db.count);
    return;
  }
  ReportInvalidEntry(invalid);
  DiscardTable();
}

}  // namespace

// Builds the table from bytes in memory, which are copied, so the caller keeps its buffer. An
// empty or unusable size returns early and leaves the present table as it was.
void SV_LoadIP4DBBytes(const byte *data, int64_t size) {
  if (size <= 0 || !UsableSize(size)) return;
  TakeTable(data, int(size));
}

// Reads the whole file into a temporary buffer and hands it to TakeTable. When the file is missing
// or its size is unusable, loaded keeps its value; if that is 0, the next IPv4 lookup tries the
// file again.
void SV_LoadIP4DB() {
  fsHandle_t handle = 0;
  int64_t size = FS_SV_FOpenFileRead(IP4DB_FILE, &handle);
  // The handle is tested apart from the size, because an open file of unusable size still has to
  // be closed.
  if (size <= 0 || !handle || !UsableSize(size)) {
    if (handle) FS_Close(handle);
    return;
  }
  std::vector<byte> bytes(static_cast<size_t>(size));
  int read = FS_Read(bytes.data(), int(size), handle);
  // Closed before the result is looked at, so the short read below and the normal path both
  // release the handle.
  FS_Close(handle);
  if (read != size) {
    // A file that shrank while read is refused like bad contents.
    DiscardTable();
    ip4db.loaded = 1;
    return;
  }
  TakeTable(bytes.data(), int(size));
}

// Clearing loaded as well makes the next IPv4 lookup read the file afresh, which DiscardTable
// alone would not do.
void SV_FreeIP4DB() {
  DiscardTable();
  ip4db.loaded = 0;
}

// Nonzero does not promise entries: a file refused for a bad entry or a short read also leaves it
// at 1.
int SV_IP4DBLoaded() { return ip4db.loaded; }

// Finds the code by binary search over the ranges, loading the table on first use. The code stays
// an empty string for addresses other than IPv4, for addresses in a gap between ranges and when
// there is no table.
void SV_CountryCodeForAddress(const netaddress_t *from, char code[3]) {
  code[0] = '\0';
  if (from->type != ADDR_IP4) return;
  if (!ip4db.loaded) SV_LoadIP4DB();
  uint32_t address = uint32_t(from->ip[0]) << 24 | uint32_t(from->ip[1]) << 16 |
                     uint32_t(from->ip[2]) << 8 | from->ip[3];
  const uint32_t *ranges = Ranges();
  // With an empty table high is -1 and the loop is skipped.
  int low = 0, high = ip4db.count - 1;
  while (low <= high) {
    // The range can only lie between low and high. With 5 entries the first probe is entry 2; an
    // address below it leaves 0 to 1, one above it leaves 3 to 4, and an address inside its two
    // ends is the answer.
    int middle = low + (high - low) / 2;
    if (address < ranges[2 * middle]) {
      high = middle - 1;
    } else if (address > ranges[2 * middle + 1]) {
      low = middle + 1;
    } else {
      code[0] = Codes()[2 * middle];
      code[1] = Codes()[2 * middle + 1];
      code[2] = '\0';
      return;
    }
  }
}

// Searches row by row and returns a string constant that the caller must not free. An empty code,
// or one without a row such as "ZZ", which the file check lets through, gives "Unknown Location".
const char *SV_CountryName(const char *code) {
  for (const countryName_t &row : COUNTRY_NAMES) {
    if (code[0] && !strcmp(row.code, code)) return row.name;
  }
  return "Unknown Location";
}
