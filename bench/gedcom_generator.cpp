/*
 * Grows a made-up population of linked persons and families and prints it as GEDCOM text; the same
 * count and seed give the same text. Control runs in two stages: Population first fills its
 * vectors of people and families, then Renderer turns each entry into a record and passes the
 * lines to Writer, which hands large chunks to the caller's sink. Records point at each other by
 * vector index plus one, so the population must be finished before rendering starts. Places travel
 * as packed numbers, and their names are hashed from those numbers when text is needed. Population
 * draws from one random stream, so an added or removed draw changes everything after it, while
 * Renderer seeds a new stream for each record and keeps such a change local.
 */
#include "gedcom_generator.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace pd::bench {
namespace {

// ------------------------------------------------------------------ random numbers
// splitmix64: small, fast, and the same sequence on every platform. Ranges are taken
// with a multiply-shift, never with the standard distributions (whose results may
// differ between library versions). Two draws never share one expression or one
// call's arguments: the order in which those are evaluated is the compiler's choice,
// so each draw is a statement of its own.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // The state is a plain counter that moves by an odd constant, so it passes through all 64-bit
  // values before it repeats; the shifts and multiplications scramble a copy and never feed back
  // into the state.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 when n is 0).
  std::uint32_t below(std::uint32_t n) {
    // The upper half of the draw is read as a fraction of 2^32 and scaled by n: an upper half of
    // 0x80000000 with n = 100 gives 50. One draw is used up even when n is 0 or 1, so the stream
    // advances equally for every n.
    return static_cast<std::uint32_t>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }
  // Both ends are included: range(-6, 8) takes below(15), 0 to 14, and shifts it to -6 to 8. hi
  // must not be less than lo, or the width wraps to a huge unsigned number.
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }
  // Works in thousandths like permille, so percent(12) is true for the draws 0 to 119. A p of 100
  // or more is always true, and 0 is never true, yet each call still costs a draw.
  bool percent(std::uint32_t p) { return below(1000) < p * 10; }
  bool permille(std::uint32_t p) { return below(1000) < p; }

 private:
  std::uint64_t s_;
};

// Turns two numbers into a well-spread hash without touching any running stream. Only b is
// multiplied before the XOR, so the two arguments are not interchangeable, and small neighbouring
// values such as record numbers end up with unrelated results. Callers put a constant of their own
// in front to keep their hashes apart.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  Rng r(a ^ (b * 0xd6e8feb86659fd93ULL));
  r.next();
  return r.next();
}
std::uint64_t mix(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return mix(mix(a, b), c); }

// The list must not be empty: below(0) returns 0 and v[0] would then be read out of range. An
// entry that stands in a table several times is picked that much more often.
template <typename T>
const T& pick(Rng& rng, const std::vector<T>& v) {
  return v[rng.below(static_cast<std::uint32_t>(v.size()))];
}

// ------------------------------------------------------------------ word tables
using Words = std::vector<const char*>;

// The word stock for one region. Persons store positions in these lists and place names are hashed
// modulo the list sizes, so adding, removing or reordering words changes the generated text for a
// given seed.
struct Region {
  const char* key;
  // randomRegion divides by the real sum of the weights, so they need not add up to 100.
  std::uint32_t weight;           // share of founders and in-laws, in percent
  // Repeats act as weights: "USA" fills three of five slots and is used for about three places in
  // five. A spelling may hold a comma of its own, which gives the place text one more item.
  Words countries;                // spellings of the country item
  Words states;                   // states, provinces, counties, regions
  Words male;
  Words female;
  Words surnames;
  // An entry ending in a blank or a hyphen makes townName build a two-word name.
  Words townStart;
  Words townEnd;
  Words countyWords;              // words put before (or after) a county name
  bool countyWordAfter;
  // Read by townName for its Falls, Springs and New forms. The emigration step in makeFamily does
  // not look at this flag but names its two regions by index, so the two have to be kept in step.
  bool newWorld;                  // a destination of emigration
};

// The position in this list is the region number kept in places and persons. Some numbers are
// written out elsewhere: makeFamily sends emigrants to 0 (us) and 7 (ca), and Renderer::individual
// bends surnames of region 6 (pl). New regions therefore belong at the end. The list is built on
// the first call and shared afterwards, so the references handed out stay valid.
const std::vector<Region>& regions() {
  static const std::vector<Region> kRegions = {
      {"us", 28,
       {"USA", "USA", "USA", "United States", "United States of America"},
       {"Massachusetts", "New York", "Pennsylvania", "Virginia", "Ohio", "Illinois", "Indiana",
        "Kentucky", "Tennessee", "North Carolina", "South Carolina", "Georgia", "Michigan",
        "Wisconsin", "Minnesota", "Iowa", "Missouri", "Connecticut", "New Hampshire", "Vermont",
        "Maine", "New Jersey", "Maryland", "Texas", "California"},
       {"John", "William", "James", "George", "Charles", "Thomas", "Henry", "Robert", "Joseph",
        "Edward", "Samuel", "David", "Richard", "Daniel", "Benjamin", "Francis", "Walter", "Arthur",
        "Frederick", "Albert", "Harry", "Frank", "Joshua", "Isaac", "Nathaniel", "Elijah",
        "Jonathan", "Peter", "Andrew", "Michael", "Ebenezer", "Hezekiah", "Zachariah", "Jedediah"},
       {"Mary", "Elizabeth", "Sarah", "Anna", "Margaret", "Catherine", "Jane", "Ann", "Martha",
        "Susan", "Emma", "Alice", "Ellen", "Hannah", "Rebecca", "Rachel", "Abigail", "Lydia",
        "Eliza", "Harriet", "Louisa", "Clara", "Florence", "Edith", "Grace", "Ruth", "Esther",
        "Dorothy", "Frances", "Emily", "Mehitable", "Temperance", "Zoë", "Chloé"},
       {"Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson", "Anderson",
        "Taylor", "Thomas", "Moore", "Martin", "Jackson", "Thompson", "White", "Harris", "Clark",
        "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott", "Hill", "Green",
        "Adams", "Baker", "Nelson", "Carter", "Mitchell", "Roberts", "Turner", "Phillips",
        "Campbell", "Parker", "Evans", "Edwards", "Collins", "Stewart", "Morris", "Rogers", "Reed",
        "Cook", "Morgan", "Bell", "Murphy", "Bailey", "Cooper", "Richardson", "Cox", "Howard",
        "Ward", "Peterson", "Gray", "Hughes", "Price", "Bennett", "Wood", "Barnes", "Ross",
        "Henderson", "Coleman", "Jenkins", "Perry", "Powell", "Long", "Patterson", "Foster",
        "O'Brien", "McDonald", "MacLeod", "Van der Berg", "Montgomery-Whitfield"},
       {"Ash", "Bar", "Beck", "Black", "Brad", "Bridge", "Brook", "Cam", "Chester", "Clif", "Cold",
        "Dun", "East", "Elm", "Fair", "Glen", "Green", "Ham", "Hart", "Hay", "High", "Kings",
        "Lang", "Lee", "Lin", "Long", "Mar", "Mill", "North", "Oak", "Pem", "Red", "Rich", "Rock",
        "Salt", "Shel", "South", "Spring", "Stan", "Stone", "Strat", "Thorn", "Wal", "Wash",
        "Water", "West", "White", "Wil", "Win", "Wood"},
       {"ford", "field", "ville", "ton", "burg", "dale", "wood", "port", "view", "haven", "mont",
        "ridge", "land", "bury", "stead", "ham", "worth", "ley", "by", "wick", "borough", "well",
        "bridge", "brook"},
       {"County", "Co."}, true, true},
      {"en", 18,
       {"England", "England", "England", "England, United Kingdom"},
       {"Yorkshire", "Lancashire", "Kent", "Devon", "Norfolk", "Suffolk", "Somerset", "Cornwall",
        "Essex", "Sussex", "Cheshire", "Lincolnshire", "Gloucestershire", "Northamptonshire",
        "Warwickshire", "Shropshire"},
       {"John", "William", "Thomas", "Richard", "Robert", "James", "George", "Henry", "Edward",
        "Charles", "Francis", "Samuel", "Joseph", "Matthew", "Nicholas", "Christopher", "Hugh",
        "Walter", "Ralph", "Roger", "Humphrey", "Edmund", "Giles", "Simon", "Stephen", "Abraham"},
       {"Mary", "Elizabeth", "Ann", "Sarah", "Jane", "Margaret", "Alice", "Joan", "Agnes", "Ellen",
        "Catherine", "Susanna", "Martha", "Hannah", "Frances", "Dorothy", "Isabel", "Grace",
        "Bridget", "Judith", "Prudence", "Mercy", "Phoebe", "Charlotte"},
       {"Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies", "Robinson",
        "Wright", "Thompson", "Evans", "Walker", "White", "Roberts", "Green", "Hall", "Wood",
        "Jackson", "Clarke", "Harrison", "Lewis", "Hughes", "Turner", "Hill", "Cooper", "Ward",
        "Morris", "Moore", "Clark", "Baker", "Harris", "Lee", "Watson", "Pearce", "Ashworth",
        "Blackwood", "Fairweather", "Worthington", "Whitfield", "Featherstonehaugh", "Cholmondeley",
        "Pennyfeather", "Sidebottom", "Higginbotham", "Ramsbottom", "Postlethwaite"},
       {"Ash", "Brad", "Bur", "Chip", "Cirencester", "Dun", "Eg", "Fal", "Grant", "Hal", "Hels",
        "Kings", "Lit", "Long", "Market ", "Mel", "Ne", "Nor", "Old", "Peter", "Rad", "Sand",
        "Sher", "Stow", "Thorn", "Up", "Wal", "Wel", "Whit", "Wick"},
       {"ford", "field", "ton", "bury", "ham", "worth", "ley", "by", "wick", "borough", "minster",
        "well", "bridge", "combe", "stone", "thorpe", "church", "mouth", "chester", "caster"},
       {"Hundred", "District"}, true, false},
      {"de", 14,
       {"Deutschland", "Germany", "Germany", "Deutsches Reich"},
       {"Bayern", "Baden-Württemberg", "Hessen", "Sachsen", "Thüringen", "Niedersachsen",
        "Nordrhein-Westfalen", "Preußen", "Rheinland-Pfalz", "Schleswig-Holstein", "Mecklenburg",
        "Württemberg"},
       {"Johann", "Friedrich", "Wilhelm", "Heinrich", "Karl", "Georg", "Jakob", "Peter", "Michael",
        "Christian", "Andreas", "Matthias", "Konrad", "Ludwig", "Franz", "Josef", "Jürgen",
        "Günther", "Caspar", "Balthasar", "Sebastian", "Gottlieb", "Wolfgang", "Ulrich"},
       {"Anna", "Maria", "Katharina", "Elisabeth", "Margaretha", "Barbara", "Sophia", "Christina",
        "Magdalena", "Dorothea", "Johanna", "Luise", "Gertrud", "Käthe", "Ursula", "Hedwig",
        "Brigitte", "Walburga", "Kunigunde", "Rosina", "Eva", "Apollonia"},
       {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker",
        "Schulz", "Hoffmann", "Schäfer", "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schröder",
        "Neumann", "Schwarz", "Zimmermann", "Braun", "Krüger", "Hofmann", "Hartmann", "Lange",
        "Schmitt", "Werner", "Krause", "Meier", "Lehmann", "Köhler", "Groß", "Jäger", "Böhm",
        "Weiß", "Vogt", "Sauer", "Fuchs", "Günther", "Dürr", "von Hohenberg", "Oberhäuser"},
       {"Alt", "Neu", "Ober", "Nieder", "Groß", "Klein", "Bad ", "Mühl", "Schön", "Grün", "Hoh",
        "Rot", "Weiß", "Bruck", "Eich", "Linden", "Tann", "Birken", "Wald", "Berg", "Kirch",
        "Stein", "Rosen", "Sonnen", "Winter", "Königs", "Fürsten", "Hühner"},
       {"dorf", "hausen", "heim", "bach", "burg", "feld", "stadt", "münster", "brück", "au", "born",
        "rode", "weiler", "ingen", "hofen", "thal", "büttel", "lingen"},
       {"Landkreis", "Kreis", "Amt"}, false, false},
      {"no", 8,
       {"Norge", "Norway", "Norway"},
       {"Østfold", "Akershus", "Hedmark", "Oppland", "Buskerud", "Vestfold", "Telemark",
        "Rogaland", "Hordaland", "Møre og Romsdal", "Sør-Trøndelag", "Nordland"},
       {"Ole", "Hans", "Lars", "Nils", "Johannes", "Anders", "Peder", "Knut", "Søren", "Bjørn",
        "Halvor", "Torstein", "Ståle", "Eirik", "Gudbrand", "Tormod", "Håkon", "Østen"},
       {"Anne", "Kari", "Marit", "Ingrid", "Berit", "Guri", "Sigrid", "Ragnhild", "Astrid",
        "Bodil", "Solveig", "Åse", "Gro", "Kjersti", "Gjertrud", "Øydis"},
       {"Hansen", "Johansen", "Olsen", "Larsen", "Andersen", "Pedersen", "Nilsen", "Kristiansen",
        "Jensen", "Karlsen", "Johnsen", "Pettersen", "Eriksen", "Berg", "Haugen", "Hagen",
        "Johannessen", "Andreassen", "Jacobsen", "Dahl", "Jørgensen", "Halvorsen", "Sørensen",
        "Lund", "Østby", "Bråten", "Solberg", "Bakken", "Nordstrøm", "Kvåle", "Mørk", "Grønlund",
        "Ødegård", "Aasen", "Skjæveland"},
       {"Å", "Bjørn", "Fjell", "Hol", "Lille", "Stor", "Sør", "Nord", "Vest", "Øster", "Lang",
        "Berg", "Kvit", "Grøn", "Mo", "Li", "Ås", "Dal", "Fos", "Hov", "Elve", "Strand", "Sol"},
       {"vik", "dal", "heim", "stad", "sund", "øy", "ås", "berg", "rud", "set", "land", "nes",
        "fjord", "bø", "gård", "haug", "voll"},
       {"prestegjeld", "herred"}, true, false},
      {"se", 8,
       {"Sverige", "Sweden", "Sweden"},
       {"Skåne", "Västra Götaland", "Östergötland", "Uppsala", "Värmland", "Dalarna", "Jämtland",
        "Norrbotten", "Kronoberg", "Halland", "Gävleborg", "Södermanland"},
       {"Erik", "Lars", "Per", "Olof", "Anders", "Johan", "Nils", "Sven", "Gustaf", "Karl",
        "Björn", "Göran", "Åke", "Mårten", "Jöns", "Pehr", "Magnus", "Måns"},
       {"Anna", "Maria", "Kerstin", "Brita", "Karin", "Ingrid", "Greta", "Elsa", "Märta", "Linnéa",
        "Ebba", "Sigrid", "Åsa", "Maja", "Stina", "Ingeborg"},
       {"Andersson", "Johansson", "Karlsson", "Nilsson", "Eriksson", "Larsson", "Olsson",
        "Persson", "Svensson", "Gustafsson", "Pettersson", "Jonsson", "Lindberg", "Lindström",
        "Lindqvist", "Lundgren", "Bergström", "Åberg", "Öberg", "Sjöberg", "Söderberg", "Ström",
        "Hägg", "Fältskog", "Björklund", "Löfgren", "Nyström"},
       {"Väst", "Öster", "Norr", "Söder", "Sunds", "Ljung", "Häll", "Lind", "Björk", "Ek", "Gran",
        "Sjö", "Berg", "Hög", "Ny", "Gamla ", "Kungs", "Mal", "Väx", "Tors"},
       {"köping", "holm", "by", "berga", "ås", "hult", "ö", "vik", "sala", "stad", "näs", "fors",
        "torp", "bo", "sjö", "ryd"},
       {"socken", "härad"}, true, false},
      {"fr", 8,
       {"France", "France", "France"},
       {"Bretagne", "Normandie", "Île-de-France", "Provence", "Alsace", "Lorraine", "Bourgogne",
        "Franche-Comté", "Rhône-Alpes", "Picardie", "Champagne-Ardenne", "Languedoc"},
       {"Jean", "Pierre", "Jacques", "François", "Louis", "Nicolas", "Antoine", "Étienne",
        "André", "Michel", "Joseph", "Honoré", "Jérôme", "René", "Guillaume", "Sébastien"},
       {"Marie", "Jeanne", "Marguerite", "Catherine", "Françoise", "Anne", "Louise", "Madeleine",
        "Geneviève", "Thérèse", "Hélène", "Cécile", "Élise", "Agnès", "Angélique", "Renée"},
       {"Martin", "Bernard", "Dubois", "Thomas", "Robert", "Richard", "Petit", "Durand", "Leroy",
        "Moreau", "Simon", "Laurent", "Lefèvre", "Michel", "David", "Bertrand", "Roux", "Vincent",
        "Fournier", "Morel", "Girard", "André", "Lefebvre", "Mercier", "Dupont", "Lambert",
        "Bonnet", "François", "Bénard", "Gérard", "Lécuyer", "Desrosiers", "Thériault", "Côté",
        "Bélanger", "Pelletier", "Gagné", "de la Fontaine"},
       {"Mont", "Ville", "Beau", "Bel", "Château", "Fontaine", "Roche", "Clair", "Pont", "Val",
        "Mar", "Bourg", "Champ", "Neuf", "Ros", "Bois", "Éper", "Sèvre"},
       {"ville", "court", "mont", "ac", "y", "ières", "ange", "eux", "euil", "é", "ay", "on",
        "-sur-Mer", "-lès-Bains", "-le-Château"},
       {"Arrondissement de", "Canton de"}, false, false},
      {"pl", 6,
       {"Polska", "Poland", "Poland"},
       {"Małopolskie", "Mazowieckie", "Śląskie", "Pomorskie", "Łódzkie", "Wielkopolskie",
        "Podkarpackie", "Lubelskie"},
       {"Jan", "Józef", "Stanisław", "Antoni", "Franciszek", "Wojciech", "Andrzej", "Tomasz",
        "Paweł", "Mikołaj", "Łukasz", "Grzegorz", "Kazimierz", "Bartłomiej"},
       {"Maria", "Anna", "Katarzyna", "Zofia", "Agnieszka", "Jadwiga", "Małgorzata", "Barbara",
        "Helena", "Łucja", "Józefa", "Elżbieta", "Wiktoria", "Bronisława"},
       {"Nowak", "Kowalski", "Wiśniewski", "Wójcik", "Kowalczyk", "Kamiński", "Lewandowski",
        "Zieliński", "Szymański", "Woźniak", "Dąbrowski", "Kozłowski", "Jankowski", "Mazur",
        "Kwiatkowski", "Krawczyk", "Piotrowski", "Grabowski", "Pawłowski", "Michalski", "Król",
        "Wieczorek", "Jabłoński", "Wróbel", "Stępień", "Łukasik", "Żak", "Brzęczyszczykiewicz"},
       {"Nowy ", "Stary ", "Biała ", "Zielona ", "Wola ", "Góra", "Łąk", "Dąb", "Brzez", "Krzy",
        "Ostro", "Rad", "Sław", "Wiśn", "Żabi", "Grab", "Kras", "Lub", "Mysł"},
       {"ów", "owo", "ice", "in", "ek", "ka", "no", "ew", "ówka", "owice", "nica", "isko"},
       {"powiat", "gmina"}, false, false},
      {"ca", 5,
       {"Canada", "Canada", "Canada"},
       {"Ontario", "Québec", "Nova Scotia", "New Brunswick", "Manitoba", "Prince Edward Island"},
       {"John", "William", "James", "Joseph", "Jean-Baptiste", "Pierre", "Louis", "Alexander",
        "Donald", "Angus", "Hector", "Archibald", "Zéphirin", "Théophile"},
       {"Mary", "Margaret", "Catherine", "Marie-Anne", "Marguerite", "Christina", "Flora",
        "Isabella", "Angélique", "Josephte", "Euphémie", "Agathe"},
       {"MacDonald", "MacKenzie", "Fraser", "Campbell", "Tremblay", "Gagnon", "Roy", "Côté",
        "Bouchard", "Gauthier", "Morin", "Lavoie", "Fortin", "Gagné", "Ouellet", "Pelletier",
        "Bélanger", "Lévesque", "Bergeron", "Leblanc", "Paquette", "Girard", "Simard"},
       {"Saint-", "Port ", "Mount ", "New ", "Glen", "Kings", "Beau", "Trois-", "Pointe-", "Ste-",
        "Lac-", "Rivière-"},
       {"ville", "ton", "ford", "Rivières", "Claire", "Jérôme", "Anne", "Hope", "mont", "bridge"},
       {"County", "Township"}, true, true},
  };
  return kRegions;
}

// Indexed by a month from 0 to 11; kMonthsMixed and the table in daysIn must keep the same order.
const Words kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const Words kMonthsMixed = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const Words kOccupations = {"Farmer", "Labourer", "Carpenter", "Blacksmith", "Weaver",
                            "Miner", "Schoolteacher", "Merchant", "Shoemaker", "Tailor",
                            "Servant", "Housewife", "Miller", "Fisherman", "Sailor",
                            "Clerk", "Minister", "Bäcker", "Schneidermeister", "Husmann",
                            "Torpare", "Cultivateur", "Rolnik", "Railroad engineer"};

const Words kCauses = {"Consumption", "Smallpox", "Typhoid fever", "Old age", "Childbirth",
                       "Drowned", "Cholera", "Diphtheria", "Pneumonia", "Accident at the mill"};

// placeText puts one of these in front of the city as an item of its own, so an entry must not
// contain a comma.
const Words kSites = {"St. Mary's Church", "Holy Trinity", "St. John the Baptist", "Old Cemetery",
                      "Town Hall", "Nordre Øvergård", "Søndre Bråten", "Hof Müller",
                      "Paroisse Saint-Étienne", "Kościół św. Wojciecha", "Kyrkogården",
                      "St. Mary the Virgin Parish Church and Churchyard", "Farm", "Rectory",
                      "Methodist Episcopal Church", "Evangelische Kirche"};

// Some words hold multi-byte UTF-8 characters, which gives longText real cases where a cut would
// fall inside a character.
const Words kWords = {
    "the", "family", "emigrated", "from", "parish", "records", "show", "that", "he", "she", "was",
    "baptised", "in", "church", "of", "and", "his", "her", "father", "mother", "were", "listed",
    "as", "witnesses", "census", "household", "farm", "lived", "with", "children", "daughter",
    "son", "married", "widow", "widower", "moved", "to", "county", "later", "years", "after",
    "before", "land", "deed", "will", "probate", "estate", "inventory", "registered", "ship",
    "arrived", "port", "passenger", "list", "naturalized", "served", "militia", "regiment",
    "buried", "cemetery", "stone", "inscription", "reads", "beloved", "wife", "age", "about",
    "according", "letter", "written", "by", "cousin", "Kirchenbuch", "Sogn", "kyrkobok", "état",
    "civil", "księga", "metrykalna", "Grünwald", "Ødegården", "Västergötland", "Besançon",
    "unclear", "spelling", "varies", "also", "recorded", "under", "maiden", "name", "possibly",
    "identical", "with", "entry", "page", "folio", "microfilm", "transcribed", "volunteer"};

// Each entry is the start of a phrase that source() completes with a city name, as in "Census of
// Ashford, Ohio".
const Words kSourceKinds = {"Parish register of", "Census of", "Kirchenbuch", "Ministerialbok for",
                            "Husförhörslängd", "Registres paroissiaux de", "Księgi metrykalne",
                            "Marriage bonds of", "Probate records of", "Passenger lists, port of",
                            "Land records of", "Family Bible of the", "Cemetery transcriptions,"};

// ------------------------------------------------------------------ places
// A place is a city in a county in a state in a region, packed into 32 bits. Names
// come from the place's own hash, so every city keeps its name through the file.
struct Place {
  // Every part has to fit into a byte. Counties run up to 13 and cities up to 21, so the limit
  // matters mainly for the length of the region and state lists.
  std::uint8_t region;
  std::uint8_t state;
  std::uint8_t county;
  std::uint8_t city;
};

// The packed number is also what cityName and placeText hash, so another bit layout would rename
// every city and change the form of its text.
std::uint32_t pack(Place p) {
  return (std::uint32_t{p.region} << 24) | (std::uint32_t{p.state} << 16) |
         (std::uint32_t{p.county} << 8) | p.city;
}
Place unpack(std::uint32_t v) {
  return Place{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The count is hashed from the region and state and not stored, so each caller gets the same
// answer, 6 to 14, for the same state.
int countiesIn(int region, int state) {
  return 6 + static_cast<int>(mix(0xc0, static_cast<std::uint64_t>(region), static_cast<std::uint64_t>(state)) % 9);
}
// Gives 5 to 22 cities. The county is part of the hash, so a city number is meaningful only
// together with its county.
int citiesIn(int region, int state, int county) {
  return 5 + static_cast<int>(mix(mix(0xc1, static_cast<std::uint64_t>(region)), static_cast<std::uint64_t>(state),
                                  static_cast<std::uint64_t>(county)) % 18);
}

// The county has to be drawn first, because the number of cities to choose from depends on it.
Place randomPlaceInState(Rng& rng, int region, int state) {
  Place p{static_cast<std::uint8_t>(region), static_cast<std::uint8_t>(state), 0, 0};
  p.county = static_cast<std::uint8_t>(rng.below(static_cast<std::uint32_t>(countiesIn(region, state))));
  p.city = static_cast<std::uint8_t>(rng.below(static_cast<std::uint32_t>(citiesIn(region, state, p.county))));
  return p;
}
Place randomPlaceInRegion(Rng& rng, int region) {
  const Region& r = regions()[static_cast<std::size_t>(region)];
  return randomPlaceInState(rng, region, static_cast<int>(rng.below(static_cast<std::uint32_t>(r.states.size()))));
}
// Models short moves: 62 in 100 stay in the same city, 20 draw a city of the same county, 12 a
// place in the same state and 6 a place in the same region. The wider draws can land on the
// starting city again. The region never changes here.
Place nearbyPlace(Rng& rng, std::uint32_t packed) {
  Place p = unpack(packed);
  std::uint32_t roll = rng.below(100);
  if (roll < 62) return p;
  if (roll < 82) {
    p.city = static_cast<std::uint8_t>(rng.below(static_cast<std::uint32_t>(citiesIn(p.region, p.state, p.county))));
    return p;
  }
  if (roll < 94) return randomPlaceInState(rng, p.region, p.state);
  return randomPlaceInRegion(rng, p.region);
}

int randomRegion(Rng& rng) {
  std::uint32_t total = 0;
  for (const Region& r : regions()) total += r.weight;
  // The roll walks down the weights: a roll of 30 is not below 28, becomes 2, and is below the
  // next weight 18, so region 1 is returned. Since the roll is less than the total, the loop finds
  // a region before the list ends.
  std::uint32_t roll = rng.below(total);
  int i = 0;
  for (const Region& r : regions()) {
    if (roll < r.weight) return i;
    roll -= r.weight;
    ++i;
  }
  return 0;
}

// Every choice reads its own stretch of bits of h, so beginning, ending and style vary
// independently. No random stream is involved, which is why the same hash yields the same name
// wherever it is asked for.
std::string townName(std::uint64_t h, const Region& r) {
  std::string name = r.townStart[h % r.townStart.size()];
  const char* end = r.townEnd[(h >> 20) % r.townEnd.size()];
  // Starts that end in a blank or a hyphen take a capitalised second word.
  if (!name.empty() && (name.back() == ' ' || name.back() == '-')) {
    // The second word comes from the same list of beginnings, so "Market " with "Ash" and "ford"
    // becomes "Market Ashford". Its own trailing blank or hyphen is stripped, or the ending would
    // hang behind it.
    std::string word = r.townStart[(h >> 40) % r.townStart.size()];
    while (!word.empty() && (word.back() == ' ' || word.back() == '-')) word.pop_back();
    name += word;
    name += end;
  } else {
    name += end;
  }
  // Of 100 styles, a new world region uses 6 for Falls, 4 for Springs and 3 for a leading New. In
  // the "fr" region 18 styles throw the composed name away and use Saint- with a male given name.
  std::uint32_t style = static_cast<std::uint32_t>((h >> 52) % 100);
  if (r.newWorld && style < 6) name += " Falls";
  else if (r.newWorld && style < 10) name += " Springs";
  else if (r.newWorld && style < 13) name = "New " + name;
  else if (std::strcmp(r.key, "fr") == 0 && style < 18) name = "Saint-" + std::string(r.male[(h >> 8) % r.male.size()]);
  return name;
}

std::string cityName(Place p) {
  const Region& r = regions()[p.region];
  // The constant differs from the one in countyName, so a city and its county do not draw their
  // names from the same hash.
  return townName(mix(0xc17, pack(p)), r);
}

std::string countyName(Place p) {
  const Region& r = regions()[p.region];
  // The city is left out of the hash on purpose: all cities of a county must report the same
  // county name.
  std::uint64_t h = mix(0xc0c, p.region, (std::uint64_t{p.state} << 8) | p.county);
  std::string base;
  // These two regions name counties after surnames, giving forms like "Adams County"; the others
  // reuse the town name builder, giving forms like "Landkreis Neudorf".
  if (std::strcmp(r.key, "us") == 0 || std::strcmp(r.key, "ca") == 0) {
    base = r.surnames[h % r.surnames.size()];
  } else {
    base = townName(h, r);
  }
  // Only 8 bits remain after the shift, so the values 0 to 255 fold unevenly onto 0 to 99. Those
  // below 35 come from 105 of the 256 values, and about 41 counties in 100 carry a county word.
  std::uint32_t style = static_cast<std::uint32_t>((h >> 56) % 100);
  if (style < 35) {
    const char* word = r.countyWords[(h >> 44) % r.countyWords.size()];
    if (r.countyWordAfter) return base + " " + word;
    return std::string(word) + " " + base;
  }
  return base;
}

// The PLAC value of a place, in one of the forms people write: usually the same form
// for the same place, now and then another.
std::string placeText(Rng& rng, std::uint32_t packed) {
  Place p = unpack(packed);
  const Region& r = regions()[p.region];
  std::uint64_t h = mix(0x91ace, packed);
  // The usual form is taken from the hash of the place, so it recurs without being stored. The
  // next line replaces it in 12 calls of 100. The country spelling stays tied to the hash even
  // then; only the choice of items varies.
  std::uint32_t form = static_cast<std::uint32_t>(h % 100);
  if (rng.percent(12)) form = rng.below(100);
  const char* country = r.countries[(h >> 16) % r.countries.size()];
  const char* state = r.states[p.state];
  std::string out;
  auto add = [&out](std::string_view item) {
    if (!out.empty()) out += ", ";
    out += item;
  };
  if (form < 46) {
    add(cityName(p)); add(countyName(p)); add(state); add(country);
  } else if (form < 64) {
    add(cityName(p)); add(countyName(p)); add(state);
  } else if (form < 74) {
    add(cityName(p)); add(state); add(country);
  } else if (form < 80) {
    add(cityName(p)); add(state);
  } else if (form < 85) {
    // The city stands alone, so nothing in the text tells which county, state or country it
    // belongs to.
    out = cityName(p);
  } else if (form < 91) {
    add(kSites[(h >> 24) % kSites.size()]); add(cityName(p)); add(countyName(p)); add(state); add(country);
  } else if (form < 95) {
    // Starts with a comma to leave the city item empty: a place known only down to its county,
    // with the positions of the other items kept.
    out = ", " + countyName(p) + ", " + state + ", " + country;
  } else if (form < 98) {
    add(countyName(p)); add(state); add(country);
  } else {
    // Leaves the county and the country empty but keeps their commas, and sets no blanks after
    // them, as in "Ashford,,Ohio,".
    out = cityName(p) + ",," + state + ",";
  }
  return out;
}

// ------------------------------------------------------------------ the people
struct Person {
  // Index of the family this person was born into, -1 for founders and for those who marry in.
  // Indices of people and families are 32-bit throughout, so the population has to stay below
  // 2^31.
  std::int32_t famc = -1;
  // Families in which the person is a spouse, filled from the front. Two slots are enough: process
  // gives a person one marriage and at most one more after a spouse's death, and someone chosen as
  // a spouse is not walked again.
  std::int32_t fams[2] = {-1, -1};
  std::uint32_t birthPlace = 0;
  // Filled for the living as well, where Renderer uses it as the place of residence.
  std::uint32_t deathPlace = 0;
  std::int16_t birthYear = 0;
  std::int16_t deathYear = 0;  // 0: still living
  std::uint16_t surname = 0;   // index into the region's surnames
  std::uint8_t surnameRegion = 0;
  std::uint8_t nameRegion = 0;  // region of the given names
  char sex = 'M';
};

// The children are a run of neighbouring entries in the people vector, firstChild to firstChild +
// childCount - 1, so no list of them is needed. A husband or wife of -1 is unknown and gets no
// line in the record.
struct Family {
  std::int32_t husband = -1;
  std::int32_t wife = -1;
  std::int32_t firstChild = 0;
  std::int32_t childCount = 0;
  std::uint32_t place = 0;
  std::int16_t marriageYear = 0;
};

// A computed death after this year is dropped and the person counts as living.
constexpr int kLastYear = 2023;
// No child is born later, and process lets nobody marry who would reach 18 after this year, so
// births after 1997 end a line.
constexpr int kLastBirth = 2015;

// Walks people in the order they were queued: process marries one person off, makeFamily appends
// the children to the queue, and the walk goes on until the target is reached. build() has to run
// before people() and families() have anything to show.
class Population {
 public:
  Population(std::int64_t target, std::uint64_t seed) : target_(target), rng_(mix(seed, 0x90b)) {}

  void build() {
    // More than a matter of speed: additions are guarded by full(), so the vector never outgrows
    // this reserve, never moves its elements, and the Person references held in process and
    // makeFamily stay valid while people are added.
    people_.reserve(static_cast<std::size_t>(target_));
    families_.reserve(static_cast<std::size_t>(target_ / 2 + 16));
    // A line of ancestors grows about tenfold in 85 years: start early enough that the
    // youngest generation is born in the twentieth century, whatever the size.
    std::int64_t founders = std::max<std::int64_t>(2, target_ / 50000);
    // Worked example for a target of 1,000,000: 20 founders give a ratio of 50000. Four divisions
    // by ten leave 5 and count 340 years; the remainder adds 85 * 4 / 9 = 37. The founders are
    // then born from 1930 - 377 = 1553 on, over a span of 60 years. A target of 0 adds nobody and
    // skips the loop below.
    std::int64_t ratio = std::max<std::int64_t>(1, target_ / founders);
    int years = 0;
    while (ratio >= 10) {
      ratio /= 10;
      years += 85;
    }
    years += static_cast<int>(85 * (ratio - 1) / 9);
    int start = std::clamp(1930 - years, 1450, 1900);
    addFounders(founders, start, 60);
    // The queue is read through this index and never shortened, so reaching its size means nobody
    // is left to walk.
    std::size_t head = 0;
    while (!full()) {
      if (head == queue_.size()) {
        // Every line died out: newcomers carry the file on.
        addFounders(std::max<std::int64_t>(2, founders / 2), 1560, 200);
        // Goes back to the loop condition because the newcomers alone may have filled the target;
        // otherwise they are now at the head of the queue.
        continue;
      }
      std::int32_t p = queue_[head++];
      process(p);
    }
  }

  const std::vector<Person>& people() const { return people_; }
  const std::vector<Family>& families() const { return families_; }

 private:
  bool full() const { return static_cast<std::int64_t>(people_.size()) >= target_; }

  // Returns the index that serves as the person's identity from now on. The new person counts as
  // living and as staying at the birth place until setDeath says otherwise. The caller has to
  // check full() first.
  std::int32_t addPerson(char sex, int birthYear, int surnameRegion, int surname, int nameRegion,
                         std::uint32_t birthPlace, std::int32_t famc) {
    Person p;
    p.sex = sex;
    p.birthYear = static_cast<std::int16_t>(birthYear);
    p.surnameRegion = static_cast<std::uint8_t>(surnameRegion);
    p.surname = static_cast<std::uint16_t>(surname);
    p.nameRegion = static_cast<std::uint8_t>(nameRegion);
    p.birthPlace = birthPlace;
    p.deathPlace = birthPlace;
    p.famc = famc;
    people_.push_back(p);
    return static_cast<std::int32_t>(people_.size() - 1);
  }

  // Someone without known parents, whose surname and given names come from the same region. The
  // person is not put in the queue: addFounders does that for its own, while a spouse is dealt
  // with by the partner's turn in process.
  std::int32_t addStranger(char sex, int birthYear, int region) {
    const Region& r = regions()[static_cast<std::size_t>(region)];
    int surname = static_cast<int>(rng_.below(static_cast<std::uint32_t>(r.surnames.size())));
    return addPerson(sex, birthYear, region, surname, region, pack(randomPlaceInRegion(rng_, region)), -1);
  }

  void addFounders(std::int64_t count, int firstYear, int spread) {
    for (std::int64_t i = 0; i < count && !full(); ++i) {
      const int region = randomRegion(rng_);
      const int birthYear = firstYear + static_cast<int>(rng_.below(static_cast<std::uint32_t>(spread)));
      std::int32_t p = addStranger(i % 2 == 0 ? 'M' : 'F', birthYear, region);
      // The flags reach only as far as the latest founder. The gap since the previous founder is
      // filled with false, and isFounder answers false for every index past the end.
      founder_.resize(people_.size(), false);
      founder_[static_cast<std::size_t>(p)] = true;
      queue_.push_back(p);
    }
  }

  bool isFounder(std::int32_t p) const {
    return static_cast<std::size_t>(p) < founder_.size() && founder_[static_cast<std::size_t>(p)];
  }

  // Age at death of someone who may die young.
  int anyAge() {
    std::uint32_t roll = rng_.below(100);
    if (roll < 12) return static_cast<int>(rng_.below(5));
    if (roll < 17) return 5 + static_cast<int>(rng_.below(13));
    const int first = static_cast<int>(rng_.below(40));
    return 18 + first + static_cast<int>(rng_.below(38));
  }
  // For parents, who must have lived long enough to marry: 40 to 94, again with the middle
  // favoured by adding two draws.
  int adultAge() {
    const int first = static_cast<int>(rng_.below(28));
    return 40 + first + static_cast<int>(rng_.below(28));
  }

  // May be called more than once for a person, and the last call wins. makeFamily relies on this
  // to replace the death of someone who had waited as a single. homePlace weighs 70 in 100; 22 die
  // somewhere near it and 8 anywhere in its region.
  void setDeath(std::int32_t id, int age, std::uint32_t homePlace) {
    Person& p = people_[static_cast<std::size_t>(id)];
    int year = p.birthYear + age;
    p.deathYear = static_cast<std::int16_t>(year > kLastYear ? 0 : year);
    std::uint32_t roll = rng_.below(100);
    if (roll < 70) p.deathPlace = homePlace;
    else if (roll < 92) p.deathPlace = pack(nearbyPlace(rng_, homePlace));
    else p.deathPlace = pack(randomPlaceInRegion(rng_, unpack(homePlace).region));
  }

  void process(std::int32_t p) {
    Person& person = people_[static_cast<std::size_t>(p)];
    // Already chosen as a spouse by someone walked earlier; that marriage has set the children and
    // the death, so nothing is left to do.
    if (person.fams[0] >= 0) return;
    // Founders skip the 76 percent chance, since a founder who stayed single would end a line
    // before it began.
    bool marries = isFounder(p) || rng_.percent(76);
    if (!marries || person.birthYear + 18 > kLastBirth) {
      setDeath(p, anyAge(), person.birthPlace);
      return;
    }
    // singles_[0] holds men and singles_[1] women, so this is the index of the opposite sex.
    int other = person.sex == 'M' ? 1 : 0;
    std::int32_t spouse = -1;
    std::vector<std::int32_t>& pool = singles_[other];
    if (!pool.empty() && rng_.percent(45)) {
      for (int tries = 0; tries < 4 && spouse < 0; ++tries) {
        // Looks at no more than the 64 latest singles. People are walked roughly by generation, so
        // the latest are the likeliest to pass the test of 12 years' difference below; four failed
        // tries give up.
        std::size_t window = std::min<std::size_t>(pool.size(), 64);
        std::size_t at = pool.size() - 1 - rng_.below(static_cast<std::uint32_t>(window));
        std::int32_t c = pool[at];
        const Person& cand = people_[static_cast<std::size_t>(c)];
        // Two people without parents both carry -1 in famc, so the test for -1 keeps them from
        // being taken for brother and sister.
        bool siblings = cand.famc >= 0 && cand.famc == person.famc;
        if (cand.fams[0] < 0 && !siblings && std::abs(cand.birthYear - person.birthYear) <= 12) {
          spouse = c;
          // The last single fills the gap, which removes the chosen one without shifting the rest.
          // The order in the pool changes a little, and that only blurs the window above.
          pool[at] = pool.back();
          pool.pop_back();
        }
      }
    }
    if (spouse < 0) {
      if (!isFounder(p) && rng_.percent(28)) {
        // Waits to be chosen by someone of the next people walked.
        singles_[person.sex == 'M' ? 0 : 1].push_back(p);
        // Stands only if nobody picks this person. It may even be a child's death; makeFamily
        // overwrites it with an age that fits the marriage.
        setDeath(p, anyAge(), person.birthPlace);
        return;
      }
      // In 3 cases of 100 the spouse stays -1 and the family is made with one known parent.
      if (!rng_.percent(3)) {
        // A new spouse would exceed the target, so the person stays single instead.
        if (full()) {
          setDeath(p, anyAge(), person.birthPlace);
          return;
        }
        int region = rng_.percent(80) ? unpack(person.birthPlace).region : randomRegion(rng_);
        int year = person.birthYear + rng_.range(-6, 8);
        spouse = addStranger(person.sex == 'M' ? 'F' : 'M', year, region);
        // addStranger chose a birth place somewhere in the spouse's region. It is replaced by one
        // near the partner, so a region drawn from afar affects the spouse's names and not where
        // the couple met.
        people_[static_cast<std::size_t>(spouse)].birthPlace =
            pack(nearbyPlace(rng_, people_[static_cast<std::size_t>(p)].birthPlace));
      }
    }
    int lastChild = makeFamily(p, spouse, 0);
    // Now and then the spouse dies young and the survivor marries again.
    if (spouse >= 0 && !full() && rng_.percent(7)) {
      Person& s = people_[static_cast<std::size_t>(spouse)];
      // families_.back() is the family just made. The spouse dies 1 to 3 years after its last
      // child, or after the wedding if there is none, so no child is born after the death.
      int died = std::max(lastChild, static_cast<int>(families_.back().marriageYear)) + 1 + static_cast<int>(rng_.below(3));
      const Person& me = people_[static_cast<std::size_t>(p)];
      // Leaves room for a second family before the last birth year, and keeps the survivor under
      // 50 when widowed.
      if (died + 2 <= kLastBirth && died - me.birthYear < 50) {
        // Replaces the later death that makeFamily has just given the spouse. The survivor's own
        // death is set anew by the second makeFamily call, which puts it after the last child of
        // that marriage.
        s.deathYear = static_cast<std::int16_t>(died);
        int remarried = died + 1 + static_cast<int>(rng_.below(3));
        // The second spouse is always a new person; full() was tested above and nobody has been
        // added since, so there is room for one.
        std::int32_t second = addStranger(me.sex == 'M' ? 'F' : 'M', me.birthYear + rng_.range(-2, 12),
                                          unpack(me.birthPlace).region);
        makeFamily(p, second, remarried);
      }
    }
  }

  // A family of p and spouse (-1: unknown), married in `year` (0: chosen here).
  // Returns the birth year of the last child (or the marriage year).
  int makeFamily(std::int32_t a, std::int32_t b, int year) {
    std::int32_t husband = a;
    std::int32_t wife = b;
    // a is always a known person, so a's sex decides the roles. If a is a woman without a known
    // spouse, husband becomes -1.
    if (people_[static_cast<std::size_t>(a)].sex == 'F') std::swap(husband, wife);
    Family f;
    f.husband = husband;
    f.wife = wife;
    // Holds the latest birth year, which is that of the younger partner. Counting from it makes
    // both at least 18 when the year is drawn here, at 18 to 32 years after that birth.
    int oldest = 0;
    for (std::int32_t id : {husband, wife}) {
      if (id >= 0) oldest = std::max(oldest, static_cast<int>(people_[static_cast<std::size_t>(id)].birthYear));
    }
    if (year == 0) {
      const int first = static_cast<int>(rng_.below(10));
      year = oldest + 18 + first + static_cast<int>(rng_.below(6));
    }
    year = std::min(year, kLastYear);
    f.marriageYear = static_cast<std::int16_t>(year);
    // With no husband, the wife stands in for him in the choice of the home, and below also in
    // passing on surname and name region.
    const Person& h = people_[static_cast<std::size_t>(husband >= 0 ? husband : wife)];
    std::uint32_t home = h.birthPlace;
    std::uint32_t roll = rng_.below(100);
    // Where the couple settles decides where the children are born. 22 in 100 go to the wife's
    // birth place, the next 8 emigrate if the year allows it, the rolls up to 37 move nearby, and
    // the rest stay put. Without a wife, or before emigration starts, the low rolls fall through
    // to the next fitting branch.
    if (wife >= 0 && roll < 22) {
      home = people_[static_cast<std::size_t>(wife)].birthPlace;
    } else if (roll < 30 && year > 1680) {
      // Emigration to the new world.
      int region = rng_.percent(80) ? 0 : 7;
      home = pack(randomPlaceInRegion(rng_, region));
    } else if (roll < 38) {
      home = pack(nearbyPlace(rng_, home));
    }
    // The wedding is often at the wife's birth place even when the couple then lives elsewhere, so
    // f.place and home are kept apart.
    f.place = wife >= 0 && rng_.percent(55) ? people_[static_cast<std::size_t>(wife)].birthPlace : home;
    // The index the family will have once it is appended at the end. It is needed earlier, for the
    // parents and children, and holds because no other family is added in between.
    std::int32_t family = static_cast<std::int32_t>(families_.size());
    for (std::int32_t id : {husband, wife}) {
      if (id < 0) continue;
      Person& p = people_[static_cast<std::size_t>(id)];
      if (p.fams[0] < 0) p.fams[0] = family;
      else p.fams[1] = family;
    }
    // Chances in percent for 0 to 10 children. They add up to exactly 100, which is what keeps the
    // loop below inside the table. A roll of 40 loses 7, 11 and 17, leaves 5, and 5 is below 18,
    // so there are 3 children.
    static const std::uint32_t kChildWeights[] = {7, 11, 17, 18, 15, 11, 8, 5, 4, 2, 2};
    std::uint32_t childRoll = rng_.below(100);
    int children = 0;
    while (childRoll >= kChildWeights[children]) childRoll -= kChildWeights[children++];
    // Taken just before the children are added; the loop adds nobody else, so they follow one
    // another without gaps.
    f.firstChild = static_cast<std::int32_t>(people_.size());
    int born = year + static_cast<int>(rng_.below(2));
    int last = year;
    const Person& father = people_[static_cast<std::size_t>(husband >= 0 ? husband : wife)];
    int surnameRegion = father.surnameRegion;
    int surname = father.surname;
    int fatherNames = father.nameRegion;
    // May end before the drawn number is reached, when the target is full or the years run out;
    // childCount holds the number really added.
    for (int i = 0; i < children && !full() && born <= kLastBirth; ++i) {
      char sex = rng_.percent(51) ? 'M' : 'F';
      // Given names follow the father's region in three cases of four and the new home otherwise,
      // and the mother's region can override both. Surnames do not change with a move, so families
      // abroad mix the two.
      int names = rng_.percent(75) ? fatherNames : unpack(home).region;
      if (wife >= 0 && rng_.percent(10)) names = people_[static_cast<std::size_t>(wife)].nameRegion;
      addPerson(sex, born, surnameRegion, surname, names, pack(nearbyPlace(rng_, home)), family);
      queue_.push_back(static_cast<std::int32_t>(people_.size() - 1));
      ++f.childCount;
      last = born;
      born += 1 + static_cast<int>(rng_.below(3));
    }
    // Appended only now because f is a local copy whose child count grew in the loop.
    families_.push_back(f);
    for (std::int32_t id : {husband, wife}) {
      if (id < 0) continue;
      Person& p = people_[static_cast<std::size_t>(id)];
      // Both parents live at least one year past the last birth: someone born in 1800 with a last
      // child in 1845 reaches 46 or more, whatever adultAge returns. Without children the wedding
      // year takes the place of the birth.
      int minimum = last - p.birthYear + 1;
      setDeath(id, std::max(minimum, adultAge()), home);
    }
    return last;
  }

  std::int64_t target_;
  Rng rng_;
  std::vector<Person> people_;
  std::vector<Family> families_;
  // People to be walked, in order of arrival: founders and children.
  std::vector<std::int32_t> queue_;
  // Unmarried people waiting for a partner, men at 0 and women at 1.
  std::vector<std::int32_t> singles_[2];
  std::vector<bool> founder_;
};

// ------------------------------------------------------------------ the text
class Writer {
 public:
  explicit Writer(const std::function<bool(const std::string&)>& sink) : sink_(sink) {
    // The space beyond the chunk size takes the line that crosses the limit, so the buffer need
    // not grow for it.
    out_.reserve(kChunk + 4096);
  }
  bool ok() const { return ok_; }

  Writer& operator<<(std::string_view s) {
    out_.append(s);
    return *this;
  }
  Writer& operator<<(char c) {
    out_.push_back(c);
    return *this;
  }
  Writer& operator<<(long long v) {
    // A 64-bit number needs at most 20 characters with its sign, so the conversion cannot run out
    // of room. to_chars writes no terminating zero, hence the explicit end.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
    return *this;
  }
  // Without this overload an int would convert equally well to char and to long long, and the call
  // would be ambiguous.
  Writer& operator<<(int v) { return *this << static_cast<long long>(v); }

  // Ends a line and hands a full chunk on.
  void endLine() {
    // The size is tested only after a line break, so a chunk handed on ends with a complete line.
    out_.push_back('\n');
    if (out_.size() >= kChunk) flush();
  }
  void flush() {
    // Once the sink has returned false it is not called again. The buffer is emptied all the same,
    // so text written after a failure takes up no growing memory.
    if (ok_ && !out_.empty()) ok_ = sink_(out_);
    out_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  const std::function<bool(const std::string&)>& sink_;
  std::string out_;
  bool ok_ = true;
};

void line(Writer& w, int level, std::string_view tag, std::string_view value = {}) {
  // The level becomes one digit and must be 0 to 9. An empty value leaves no blank behind the tag.
  w << static_cast<char>('0' + level) << ' ' << tag;
  if (!value.empty()) w << ' ' << value;
  w.endLine();
}

void xrefLine(Writer& w, int level, std::string_view tag, char kind, std::int64_t id) {
  // A pointer to another record, as in "1 HUSB @I5@". The id is the printed number, so callers add
  // 1 to a vector index.
  w << static_cast<char>('0' + level) << ' ' << tag << " @" << kind << static_cast<long long>(id) << '@';
  w.endLine();
}

void recordLine(Writer& w, char kind, std::int64_t id, std::string_view recordKind) {
  // Here the id comes before the kind, as in "0 @I5@ INDI"; this opens the record that xrefLine
  // points to.
  w << "0 @" << kind << static_cast<long long>(id) << "@ " << recordKind;
  w.endLine();
}

int daysIn(int month) {
  // February has 28 days for every year, so a drawn date exists whether or not the year is a leap
  // year.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month];
}

std::string exactDate(Rng& rng, int year) {
  int month = static_cast<int>(rng.below(12));
  int day = 1 + static_cast<int>(rng.below(static_cast<std::uint32_t>(daysIn(month))));
  std::string s = std::to_string(day);
  // The draw comes before the test of the day, so the number of draws does not depend on the day.
  // In 8 of 1000 calls a one-digit day gets a leading zero, as in "07 MAR 1850".
  if (rng.permille(8) && day < 10) s = "0" + s;
  s += ' ';
  s += rng.permille(15) ? kMonthsMixed[static_cast<std::size_t>(month)] : kMonths[static_cast<std::size_t>(month)];
  s += ' ';
  s += std::to_string(year);
  return s;
}

// A DATE value for an event of `year`, in the forms that genealogists write.
std::string dateText(Rng& rng, int year) {
  // The limits below are running totals: 52 in 100 are exact dates, 10 month and year, 13 the bare
  // year, and the remaining 25 share the qualified, ranged and free forms. Some spellings are
  // deliberately irregular, such as "abt" in small letters.
  std::uint32_t form = rng.below(100);
  std::string y = std::to_string(year);
  if (form < 52) return exactDate(rng, year);
  if (form < 62) return std::string(kMonths[rng.below(12)]) + " " + y;
  if (form < 75) return y;
  if (form < 83) return rng.percent(85) ? "ABT " + y : "abt " + y;
  if (form < 85) return "ABT " + exactDate(rng, year);
  if (form < 89) return rng.percent(60) ? "BEF " + exactDate(rng, year) : "BEF " + y;
  if (form < 92) return "AFT " + y;
  // The second year is 1 to 10 years later, so a range never runs backwards.
  if (form < 96) return "BET " + y + " AND " + std::to_string(year + 1 + static_cast<int>(rng.below(10)));
  if (form < 98) return (rng.percent(50) ? "EST " : "CAL ") + y;
  if (form < 99) return "FROM " + y + " TO " + std::to_string(year + 1 + static_cast<int>(rng.below(4)));
  return "(about " + y + ")";
}

std::string hexId(Rng& rng) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s(32, '0');
  for (char& c : s) c = kHex[rng.below(16)];
  return s;
}

// Back from `at` to the start of a UTF-8 character.
std::size_t characterStart(const std::string& s, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Free text of some sentences: paragraphs go to CONT lines, long lines are cut into
// CONC pieces (inside a word, never inside a character or next to a blank).
void longText(Writer& w, Rng& rng, int level, std::string_view tag, int sentences,
              std::string_view firstWords = {}) {
  std::vector<std::string> paragraphs(1);
  if (!firstWords.empty()) paragraphs[0] = std::string(firstWords) + " ";
  for (int i = 0; i < sentences; ++i) {
    // Fetched anew for each sentence, because adding a paragraph below may move the strings and
    // leave an older reference dangling.
    std::string& p = paragraphs.back();
    int words = 5 + static_cast<int>(rng.below(14));
    for (int k = 0; k < words; ++k) {
      std::string word = pick(rng, kWords);
      // Raises plain a to z only. A word such as "état" starts with a byte of a multi-byte
      // character and is left as it is.
      if (k == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
      p += word;
      p += k + 1 == words ? ". " : " ";
    }
    // No paragraph is opened after the last sentence, or the text would end in an empty CONT line.
    if (rng.percent(25) && i + 1 < sentences) paragraphs.emplace_back();
  }
  bool first = true;
  for (std::string& p : paragraphs) {
    while (!p.empty() && p.back() == ' ') p.pop_back();
    // Counted in bytes, 60 to 199, and drawn once per paragraph, so the pieces of one paragraph
    // have about the same length.
    std::size_t width = 60 + rng.below(140);
    std::size_t pos = 0;
    bool firstPiece = true;
    do {
      std::size_t end = std::min(p.size(), pos + width);
      if (end < p.size()) {
        // Steps back to the start of a character first, then past blanks on either side of the
        // cut, since a reader that trims lines would lose a blank there and join or split words
        // wrongly.
        end = characterStart(p, end);
        while (end > pos + 1 && (p[end] == ' ' || p[end - 1] == ' ')) end = characterStart(p, end - 1);
        // If stepping back used up the whole piece, the plain width is taken again, so every turn
        // moves pos forward and the loop ends.
        if (end <= pos) end = std::min(p.size(), pos + width);
      }
      std::string_view piece(p.data() + pos, end - pos);
      // The very first piece goes on the line of the tag itself. Later ones sit one level deeper:
      // CONT starts a new paragraph, CONC carries on the previous line.
      if (first) line(w, level, tag, piece);
      else line(w, level + 1, firstPiece ? "CONT" : "CONC", piece);
      first = false;
      firstPiece = false;
      pos = end;
    } while (pos < p.size());
  }
}

class Renderer {
 public:
  // The numbers of sources and notes are fixed up front, one per 300 and one per 150 people and
  // never fewer than 3. Individuals point at them before they are written, so all() has to write
  // exactly these counts for the pointers to resolve.
  Renderer(const Population& pop, std::uint64_t seed, Writer& w)
      : pop_(pop), seed_(seed), w_(w),
        sources_(std::max<std::int64_t>(3, static_cast<std::int64_t>(pop.people().size()) / 300)),
        notes_(std::max<std::int64_t>(3, static_cast<std::int64_t>(pop.people().size()) / 150)) {}

  // Each record gets its own stream from the seed, a number for its kind (1 to 4) and its index,
  // so its text does not depend on the draws of others. After a refused chunk the loops stop; the
  // trailer still goes to the buffer, where flush discards it.
  void all() {
    header();
    for (std::size_t i = 0; i < pop_.people().size() && w_.ok(); ++i) individual(static_cast<std::int32_t>(i));
    for (std::size_t i = 0; i < pop_.families().size() && w_.ok(); ++i) family(static_cast<std::int32_t>(i));
    for (std::int64_t i = 0; i < sources_ && w_.ok(); ++i) source(i);
    for (std::int64_t i = 0; i < notes_ && w_.ok(); ++i) note(i);
    line(w_, 0, "TRLR");
    w_.flush();
  }

 private:
  void header() {
    line(w_, 0, "HEAD");
    line(w_, 1, "SOUR", "PLACEDATE_BENCH");
    line(w_, 2, "VERS", "1.0");
    line(w_, 2, "NAME", "Place Date benchmark generator");
    line(w_, 1, "DEST", "ANY");
    // Date and time are constants and not read from the clock, which would make two runs with the
    // same seed differ.
    line(w_, 1, "DATE", "1 JAN 2024");
    line(w_, 2, "TIME", "12:00:00");
    // Resolved by the submitter record written at the end of this header.
    xrefLine(w_, 1, "SUBM", 'U', 1);
    line(w_, 1, "FILE", "bench.ged");
    line(w_, 1, "GEDC");
    line(w_, 2, "VERS", "5.5.1");
    line(w_, 2, "FORM", "LINEAGE-LINKED");
    // True for the output because the word tables are UTF-8 and longText does not cut inside a
    // character.
    line(w_, 1, "CHAR", "UTF-8");
    line(w_, 0, "@U1@ SUBM");
    line(w_, 1, "NAME", "Benchmark Generator");
    line(w_, 1, "ADDR", "1 Main Street");
    line(w_, 2, "CONT", "Springfield");
  }

  void citation(Rng& rng, int level) {
    // Draws from 1 to sources_, so the number always belongs to a source that is written later.
    xrefLine(w_, level, "SOUR", 'S', 1 + rng.below(static_cast<std::uint32_t>(sources_)));
    std::string page = "p. " + std::to_string(1 + rng.below(400));
    if (rng.percent(50)) page += ", entry " + std::to_string(1 + rng.below(60));
    line(w_, level + 1, "PAGE", page);
  }

  void event(Rng& rng, std::string_view tag, int year, std::uint32_t place, std::uint32_t datePct,
             std::uint32_t placePct) {
    // The tag line comes first and all else goes one level below. Both chances can fail, which
    // leaves an event with neither date nor place.
    line(w_, 1, tag);
    if (rng.percent(datePct)) line(w_, 2, "DATE", dateText(rng, year));
    if (rng.percent(placePct)) line(w_, 2, "PLAC", placeText(rng, place));
    if (rng.percent(12)) citation(rng, 2);
  }

  std::string givenNames(Rng& rng, const Person& p) {
    const Region& r = regions()[p.nameRegion];
    const Words& names = p.sex == 'M' ? r.male : r.female;
    // 36 in 100 get one name, about 56 two and about 8 three. The second draw is made only if the
    // first one fails.
    std::uint32_t count = rng.below(100) < 36 ? 1 : (rng.below(100) < 88 ? 2 : 3);
    const char* chosen[3] = {};
    std::string s;
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* name = pick(rng, names);
      // Compares pointers, not letters, which suffices because the names come from one table. A
      // repeat ends the list early, so fewer names than drawn may come out; the first is always
      // kept.
      if (std::find(chosen, chosen + i, name) != chosen + i) break;  // no "Anna Anna"
      chosen[i] = name;
      if (i > 0) s += ' ';
      s += name;
    }
    return s;
  }

  void individual(std::int32_t id) {
    const Person& p = pop_.people()[static_cast<std::size_t>(id)];
    Rng rng(mix(seed_, 1, static_cast<std::uint64_t>(id)));
    recordLine(w_, 'I', id + 1, "INDI");
    std::string surname = regions()[p.surnameRegion].surnames[p.surname];
    // Applies to region 6 and the ending "ski" alone; a surname such as "Nowak" stays the same for
    // women.
    if (p.sex == 'F' && p.surnameRegion == 6 && surname.size() > 3 &&
        surname.compare(surname.size() - 3, 3, "ski") == 0) {
      surname.replace(surname.size() - 1, 1, "a");  // Kowalski -> Kowalska
    }
    std::string given = givenNames(rng, p);
    // 90 in 100 names are complete. The rest cover Jr for men, surname only, given names only, an
    // empty pair of slashes and, for the last 2, a missing closing slash.
    std::uint32_t form = rng.below(100);
    std::string name;
    if (form < 90) name = given + " /" + surname + "/";
    else if (form < 93) name = given + " /" + surname + "/" + (p.sex == 'M' ? " Jr" : "");
    else if (form < 95) name = "/" + surname + "/";
    else if (form < 97) name = given;
    else if (form < 98) name = given + " //";
    else name = given + " /" + surname;
    line(w_, 1, "NAME", name);
    if (rng.percent(40)) {
      // The parts follow what the NAME line shows: forms 93 and 94 hold a surname only and get no
      // GIVN, and forms 95 to 97 get neither line.
      if (form < 93 || form >= 98) line(w_, 2, "GIVN", given);
      if (form < 95 || form >= 98) line(w_, 2, "SURN", surname);
    }
    std::uint32_t sexRoll = rng.below(1000);
    // Rolls below 15 of 1000 leave the line out and 15 to 19 write "U". The view covers a single
    // character, since sex is a plain char without a terminating zero.
    if (sexRoll >= 15) line(w_, 1, "SEX", sexRoll < 20 ? "U" : std::string_view(&p.sex, 1));
    if (rng.percent(95)) event(rng, "BIRT", p.birthYear, p.birthPlace, 93, 91);
    if (rng.percent(22)) {
      line(w_, 1, "CHR");
      if (rng.percent(90)) line(w_, 2, "DATE", exactDate(rng, p.birthYear));
      if (rng.percent(85)) {
        std::uint32_t church = p.birthPlace;
        line(w_, 2, "PLAC", placeText(rng, church));
      }
    }
    // Skipped for those who died at 16 or younger; a death year of 0 means living and passes.
    if (rng.percent(15) && (p.deathYear == 0 || p.deathYear - p.birthYear > 16)) {
      line(w_, 1, "OCCU", pick(rng, kOccupations));
    }
    if (rng.percent(8)) {
      line(w_, 1, "RESI");
      line(w_, 2, "DATE", std::to_string(p.birthYear + 20 + static_cast<int>(rng.below(30))));
      line(w_, 2, "PLAC", placeText(rng, p.deathPlace));
    }
    if (p.deathYear != 0) {
      std::uint32_t roll = rng.below(100);
      if (roll < 85) {
        event(rng, "DEAT", p.deathYear, p.deathPlace, 93, 85);
        // Level 2 still belongs to the DEAT that event() opened, even if a citation came in
        // between, because its PAGE line is one level deeper.
        if (rng.percent(5)) line(w_, 2, "CAUS", pick(rng, kCauses));
      } else if (roll < 89) {
        // States the death without date or place. For the remaining 11 rolls of 100 no DEAT is
        // written, though a burial may still follow.
        line(w_, 1, "DEAT", "Y");
      }
      if (rng.percent(35)) {
        line(w_, 1, "BURI");
        if (rng.percent(60)) line(w_, 2, "DATE", exactDate(rng, p.deathYear));
        line(w_, 2, "PLAC", placeText(rng, p.deathPlace));
      }
    }
    if (p.famc >= 0) {
      // Pairs with the CHIL line that family() writes for the same two numbers, as FAMS below
      // pairs with HUSB or WIFE.
      xrefLine(w_, 1, "FAMC", 'F', p.famc + 1);
      if (rng.percent(10)) line(w_, 2, "PEDI", "birth");
    }
    for (std::int32_t f : p.fams) {
      if (f >= 0) xrefLine(w_, 1, "FAMS", 'F', f + 1);
    }
    // Two kinds of note: this one points to a shared note record, while the next line writes its
    // text in place.
    if (rng.percent(4)) xrefLine(w_, 1, "NOTE", 'N', 1 + rng.below(static_cast<std::uint32_t>(notes_)));
    if (rng.percent(4)) longText(w_, rng, 1, "NOTE", 1 + static_cast<int>(rng.below(4)));
    if (rng.percent(25)) line(w_, 1, "_UID", hexId(rng));
    if (rng.percent(30)) {
      line(w_, 1, "CHAN");
      line(w_, 2, "DATE", exactDate(rng, 2001 + static_cast<int>(rng.below(23))));
      char time[16];
      // The three numbers are drawn before the call because the order in which its arguments are
      // evaluated is not fixed.
      const std::uint32_t seconds = rng.below(60);
      const std::uint32_t minutes = rng.below(60);
      const std::uint32_t hours = rng.below(24);
      std::snprintf(time, sizeof time, "%02u:%02u:%02u", hours, minutes, seconds);
      line(w_, 3, "TIME", time);
    }
  }

  void family(std::int32_t id) {
    const Family& f = pop_.families()[static_cast<std::size_t>(id)];
    Rng rng(mix(seed_, 2, static_cast<std::uint64_t>(id)));
    recordLine(w_, 'F', id + 1, "FAM");
    if (f.husband >= 0) xrefLine(w_, 1, "HUSB", 'I', f.husband + 1);
    if (f.wife >= 0) xrefLine(w_, 1, "WIFE", 'I', f.wife + 1);
    if (rng.percent(90)) event(rng, "MARR", f.marriageYear, f.place, 92, 88);
    // Relies on the children standing next to each other in the people vector; the sum is their
    // index, plus 1 for the printed number.
    for (std::int32_t c = 0; c < f.childCount; ++c) xrefLine(w_, 1, "CHIL", 'I', f.firstChild + c + 1);
    if (rng.percent(5)) line(w_, 1, "NCHI", std::to_string(f.childCount));
    if (rng.permille(12)) line(w_, 1, "DIV", "Y");
    if (rng.percent(25)) line(w_, 1, "_UID", hexId(rng));
  }

  void source(std::int64_t i) {
    Rng rng(mix(seed_, 3, static_cast<std::uint64_t>(i)));
    recordLine(w_, 'S', i + 1, "SOUR");
    Place p = randomPlaceInRegion(rng, randomRegion(rng));
    std::string title = std::string(pick(rng, kSourceKinds)) + " " + cityName(p) + ", " +
                        regions()[p.region].states[p.state];
    // The records start between 1600 and 1899 and span 10 to 99 years, as in "1650-1700".
    int from = 1600 + static_cast<int>(rng.below(300));
    title += ", " + std::to_string(from) + "-" + std::to_string(from + 10 + static_cast<int>(rng.below(90)));
    line(w_, 1, "TITL", title);
    const Region& r = regions()[p.region];
    // Surname and given name are drawn in separate statements, and both come from the region of
    // the source's place.
    const std::string surname = pick(rng, r.surnames);
    const std::string given = pick(rng, r.male);
    line(w_, 1, "AUTH", given + " " + surname);
    if (rng.percent(50)) line(w_, 1, "PUBL", "Microfilm " + std::to_string(100000 + rng.below(900000)));
    if (rng.percent(60)) longText(w_, rng, 1, "TEXT", 2 + static_cast<int>(rng.below(10)));
    if (rng.percent(30)) line(w_, 1, "NOTE", "Transcribed by volunteers; checked against the original.");
  }

  void note(std::int64_t i) {
    Rng rng(mix(seed_, 4, static_cast<std::uint64_t>(i)));
    // The record's id is passed as the tag and the word NOTE as the first words, so longText opens
    // with "0 @N1@ NOTE" and the text behind it. Continuation lines land on level 1, and the word
    // counts toward the width of the first line.
    std::string head = "@N" + std::to_string(i + 1) + "@";
    longText(w_, rng, 0, head, 1 + static_cast<int>(rng.below(8)), "NOTE");
  }

  // Held by reference, as is the writer, so both must live until all() returns.
  const Population& pop_;
  std::uint64_t seed_;
  Writer& w_;
  std::int64_t sources_;
  std::int64_t notes_;
};

}  // namespace

bool generateGedcom(std::int64_t individuals, std::uint64_t seed,
                    const std::function<bool(const std::string&)>& sink) {
  // A negative count is treated as 0. The result is then still a complete file: header, three
  // sources, three notes and the trailer. The population is held in memory as a whole, while the
  // text leaves in chunks.
  Population pop(std::max<std::int64_t>(individuals, 0), seed);
  pop.build();
  Writer w(sink);
  Renderer(pop, seed, w).all();
  // False means that the sink refused a chunk and the text it received is incomplete.
  return w.ok();
}

std::string generateGedcomText(std::int64_t individuals, std::uint64_t seed) {
  std::string all;
  // The sink never refuses, so the result need not be checked. The whole text is gathered in
  // memory, which for large counts costs far more than handing chunks to a file.
  generateGedcom(individuals, seed, [&all](const std::string& chunk) {
    all += chunk;
    return true;
  });
  return all;
}

}  // namespace pd::bench
