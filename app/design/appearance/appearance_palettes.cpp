/*
 * Holds the twenty built-in palettes in one static array and finds them by place or by id. The
 * span exposes the array, the lookup searches it and the id check rests on the lookup, so the
 * three cannot disagree about which palettes exist. Entries are never copied or moved: cards keep
 * references to them, and the gallery turns a pointer back into an index by subtraction. The order
 * is therefore visible, as the cards follow it, ten light palettes and then ten dark. The ids are
 * also what the theme file stores, so a renamed id makes load() ignore a file that holds the old
 * one.
 */
#include "app/design/appearance/appearance_palettes.h"

#include <algorithm>
#include <array>

namespace brevanta {

namespace {

// id, name, description; background, chrome, surface, ink, muted ink, divider, accent, accent
// container; dark.
const std::array<AppearancePalette, 20> palettes{{
    {QStringLiteral("sage"), QStringLiteral("Шалфей"), QStringLiteral("Тёплый свет и мягкий зелёный"),
     0xFFF4F6F1, 0xFFEDF0E9, 0xFFFFFEFA, 0xFF293A31, 0xFF5E6F63, 0xFFDBE2D7, 0xFF42694F, 0xFFE6EDDE, false},
    {QStringLiteral("sand"), QStringLiteral("Песок"), QStringLiteral("Сливочный фон и песочные акценты"),
     0xFFF7F3EC, 0xFFEFE9DF, 0xFFFFFCF7, 0xFF44392F, 0xFF746557, 0xFFE3DACD, 0xFF896047, 0xFFF0E2D0, false},
    {QStringLiteral("mist"), QStringLiteral("Туман"), QStringLiteral("Воздушный серо-голубой"),
     0xFFF1F4F7, 0xFFE8EEF3, 0xFFFCFDFF, 0xFF2B3B4B, 0xFF596C7F, 0xFFD6DFE8, 0xFF436586, 0xFFDFEAF6, false},
    {QStringLiteral("pearl"), QStringLiteral("Жемчуг"), QStringLiteral("Чистый серый и мягкая бирюза"),
     0xFFF2F4F3, 0xFFE8EDEB, 0xFFFCFDFD, 0xFF2C3937, 0xFF586B67, 0xFFD5DFDC, 0xFF3B716B, 0xFFDFECE8, false},
    {QStringLiteral("linen"), QStringLiteral("Лён"), QStringLiteral("Молочный фон и спокойный оливковый"),
     0xFFF5F3EC, 0xFFEEEADE, 0xFFFFFDF6, 0xFF3B3D30, 0xFF676854, 0xFFDEDFCD, 0xFF6D7045, 0xFFE8EAD5, false},
    {QStringLiteral("lavender"), QStringLiteral("Лаванда"), QStringLiteral("Светлая лаванда и дымчатый фиолетовый"),
     0xFFF5F2F8, 0xFFECE7F1, 0xFFFEFCFF, 0xFF3E354B, 0xFF6D5F7B, 0xFFE0D8E8, 0xFF78618D, 0xFFECE1F3, false},
    {QStringLiteral("peach"), QStringLiteral("Персик"), QStringLiteral("Тёплый фарфор и приглушённый персик"),
     0xFFFAF3EE, 0xFFF3E9E0, 0xFFFFFCF8, 0xFF4B3931, 0xFF786257, 0xFFEAD9CE, 0xFF9B6248, 0xFFF6E3D6, false},
    {QStringLiteral("blue"), QStringLiteral("Синий"), QStringLiteral("Чистый синий и светлый голубой"),
     0xFFEEF4FC, 0xFFE2ECF9, 0xFFFCFDFF, 0xFF203B5B, 0xFF516883, 0xFFC6D6EC, 0xFF225FA8, 0xFFD4E5FB, false},
    {QStringLiteral("silver"), QStringLiteral("Серебро"), QStringLiteral("Серебристый фон и стальной акцент"),
     0xFFF0F2F5, 0xFFE3E7EC, 0xFFFCFDFF, 0xFF303B49, 0xFF596575, 0xFFCBD2DB, 0xFF596B84, 0xFFDEE5ED, false},
    {QStringLiteral("rosequartz"), QStringLiteral("Розовый кварц"), QStringLiteral("Мягкий розовый и спокойный ягодный"),
     0xFFFAF1F4, 0xFFF2E5EB, 0xFFFFFBFD, 0xFF513440, 0xFF755564, 0xFFE7CFDA, 0xFF965674, 0xFFF3DCE7, false},
    {QStringLiteral("graphite"), QStringLiteral("Графит"), QStringLiteral("Угольный фон и приглушённый зелёный"),
     0xFF202426, 0xFF1B1F21, 0xFF282E30, 0xFFE0E6E2, 0xFFA3B0A9, 0xFF3A4440, 0xFFA5C4AF, 0xFF34483B, true},
    {QStringLiteral("night"), QStringLiteral("Сумерки"), QStringLiteral("Глубокий спокойный сине-серый"),
     0xFF1C2431, 0xFF17202C, 0xFF263243, 0xFFE0E7F1, 0xFFA1B2C9, 0xFF3A4A61, 0xFFA9C3E5, 0xFF344A68, true},
    {QStringLiteral("plum"), QStringLiteral("Слива"), QStringLiteral("Дымчатая слива и пыльная роза"),
     0xFF29242B, 0xFF221E25, 0xFF342D37, 0xFFEAE1E9, 0xFFB9A9B7, 0xFF504151, 0xFFD4B5CC, 0xFF503B4A, true},
    {QStringLiteral("pine"), QStringLiteral("Хвоя"), QStringLiteral("Глубокий хвойный и мягкий мятный"),
     0xFF182522, 0xFF14201D, 0xFF20312B, 0xFFDCE9E2, 0xFF9FB7AB, 0xFF344E43, 0xFF98C2A8, 0xFF2C483B, true},
    {QStringLiteral("cocoa"), QStringLiteral("Какао"), QStringLiteral("Тёмный шоколад и матовый бежевый"),
     0xFF2A2420, 0xFF231E1B, 0xFF352D27, 0xFFEDE4D9, 0xFFBBA995, 0xFF514437, 0xFFD0B18A, 0xFF4E3C2D, true},
    {QStringLiteral("petrol"), QStringLiteral("Петроль"), QStringLiteral("Тёмная морская волна и пыльный голубой"),
     0xFF17292D, 0xFF122226, 0xFF1E343A, 0xFFE0EDF0, 0xFF9EB8BF, 0xFF31525B, 0xFF94C4CF, 0xFF294B55, true},
    {QStringLiteral("obsidian"), QStringLiteral("Обсидиан"), QStringLiteral("Нейтральный уголь и сдержанный янтарь"),
     0xFF222223, 0xFF1C1C1D, 0xFF2D2C2D, 0xFFE8E5DF, 0xFFB8B2A8, 0xFF46423D, 0xFFC8B58D, 0xFF453E31, true},
    {QStringLiteral("sapphire"), QStringLiteral("Сапфир"), QStringLiteral("Насыщенный синий без яркого свечения"),
     0xFF101E36, 0xFF0C172B, 0xFF192C4B, 0xFFE2ECFC, 0xFF9DB3D5, 0xFF2D4A74, 0xFF8BB8F5, 0xFF213F69, true},
    {QStringLiteral("titanium"), QStringLiteral("Титан"), QStringLiteral("Холодный металл и серебристый акцент"),
     0xFF232830, 0xFF1B2028, 0xFF2D3541, 0xFFE8EDF5, 0xFFAFBACA, 0xFF465264, 0xFFB2C2D8, 0xFF3C4A5E, true},
    {QStringLiteral("bordeaux"), QStringLiteral("Бордо"), QStringLiteral("Тёмный винный и приглушённый розовый"),
     0xFF2C1C23, 0xFF24161D, 0xFF3C2630, 0xFFF2E2E8, 0xFFC3A5B3, 0xFF61404F, 0xFFDDA7BC, 0xFF563344, true},
}};

} // namespace

// The first entry has a role of its own: the gallery's sample shows it until a theme is known. The
// gallery's introduction also states the totals in words, 20 with 10 light and 10 dark, so adding
// or removing a palette means changing that text along with the array's size.
std::span<const AppearancePalette> appearancePalettes()
{
    // The span only views the array, so it is cheap to return by value and stays valid for as long
    // as the program runs.
    return palettes;
}

// Returns a pointer into the array itself, or null when no id matches. The caller must not delete
// it and may keep it. The comparison is exact and case-sensitive: "sage" finds the first entry,
// "Sage" finds nothing.
const AppearancePalette *appearancePalette(const QString &id)
{
    const auto all = appearancePalettes();
    // The search stops at the first match, so ids must be unique. With a repeated id the later
    // palette could never be applied, although the gallery, which compares ids, would mark both
    // cards.
    const auto found = std::find_if(all.begin(), all.end(), [&](const AppearancePalette &palette) { return palette.id == id; });
    // `all` is a local view, but the address taken is that of the array's entry, so it outlives
    // this call. The end position is ruled out first because it must not be dereferenced.
    return found == all.end() ? nullptr : &*found;
}

// Guards both ways into the controller's theme: apply() refuses an id that fails here, and load()
// passes over a file naming one. An empty id fails too, since no entry has one.
bool isAppearancePaletteId(const QString &id)
{
    return appearancePalette(id) != nullptr;
}

} // namespace brevanta
