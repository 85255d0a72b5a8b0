/*
 * Plain compile-time constants: colours as text, sizes as integers and one font family per
 * platform. The colours are written as # and six hex digits because pdf::rgb accepts only that
 * form and throws on others, such as a short "#FFF". Some names are aliases of others, so changing
 * a base colour changes them as well.
 */
#pragma once
// Design tokens shared by the window, the charts, the PDF report and the busy overlay.
// They sit below the window so that the reports can draw in the same colours.

namespace meridora::style {

inline constexpr const char* BG = "#F6F7FB";
inline constexpr const char* SURFACE = "#FFFFFF";
inline constexpr const char* SURFACE_2 = "#FAFAFD";
inline constexpr const char* SURFACE_HOVER = "#F0F1F7";
inline constexpr const char* BORDER = "#E4E6EE";
inline constexpr const char* BORDER_STRONG = "#CDD0DC";
inline constexpr const char* PRIMARY = "#4F46E5";
inline constexpr const char* PRIMARY_HOVER = "#4338CA";
inline constexpr const char* PRIMARY_SOFT = "#7C3AED";
// The overview workbook's header fill repeats this colour as the number 0xEEF2FF and does not
// follow a change made here.
inline constexpr const char* PRIMARY_50 = "#EEF2FF";
inline constexpr const char* TEXT = "#000000";
inline constexpr const char* TEXT_2 = "#1A1B2E";
inline constexpr const char* TEXT_3 = "#3A3D52";
// An alias, so it follows TEXT_2. FEATURED_BG below instead repeats the value of ACCENT_VIOLET_50,
// and the two stay equal only if both are edited.
inline constexpr const char* MUTED = TEXT_2;
inline constexpr const char* FEATURED_BG = "#F1ECFE";
inline constexpr const char* ACCENT_GREEN = "#0F8F5E";
inline constexpr const char* ACCENT_GREEN_50 = "#E7F7F0";
inline constexpr const char* ACCENT_GREEN_BORDER = "#9DD4B7";
inline constexpr const char* ACCENT_GREEN_TEXT = "#054028";
inline constexpr const char* ACCENT_AMBER = "#B86E00";
inline constexpr const char* ACCENT_AMBER_50 = "#FDF3E2";
inline constexpr const char* ACCENT_AMBER_BORDER = "#E8C57A";
inline constexpr const char* ACCENT_AMBER_TEXT = "#5A3700";
inline constexpr const char* ACCENT_VIOLET = "#5B21B6";
inline constexpr const char* ACCENT_VIOLET_50 = "#F1ECFE";
inline constexpr const char* ACCENT_VIOLET_BORDER = "#C5B0F5";
inline constexpr const char* ACCENT_VIOLET_TEXT = "#3B0F8F";
inline constexpr const char* SUCCESS = ACCENT_GREEN;
inline constexpr const char* WARNING = ACCENT_AMBER;
inline constexpr const char* ACCENT = ACCENT_VIOLET;
inline constexpr const char* DANGER = "#DC2626";
inline constexpr const char* DANGER_50 = "#FDECEC";
inline constexpr const char* DANGER_BORDER = "#F4C7C7";
inline constexpr const char* DANGER_TEXT = "#7F1D1D";
// These three follow the green, amber and violet accents.
inline constexpr const char* COLOR_NIEZAB = ACCENT_GREEN;
inline constexpr const char* COLOR_ZABUDOWANE = ACCENT_AMBER;
inline constexpr const char* COLOR_LOKALOWE = ACCENT_VIOLET;
inline constexpr const char* BRAND_NAVY = "#272B68";
inline constexpr const char* BRAND_GOLD = "#F4C84A";
inline constexpr const char* INFO_BORDER = "#C7CCFB";

inline constexpr int RADIUS_SM = 6;
inline constexpr int RADIUS_MD = 10;
inline constexpr int RADIUS_LG = 14;
inline constexpr int SPACE_SM = 8;
inline constexpr int SPACE_MD = 16;
inline constexpr int SPACE_LG = 24;

#ifdef __APPLE__
// Chosen when compiling, not by checking which fonts are installed.
inline constexpr const char* UI_FONT_FAMILY = "SF Pro Text";
#else
inline constexpr const char* UI_FONT_FAMILY = "Segoe UI";
#endif

}  // namespace meridora::style
