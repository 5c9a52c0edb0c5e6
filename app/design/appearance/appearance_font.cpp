#include "app/design/appearance/appearance_font.h"

#include "app/design/appearance/appearance_theme.h"

#include <QFont>
#include <QFontDatabase>

namespace brevanta {

namespace {

const QString interDirectory = QStringLiteral("/usr/share/fonts/opentype/inter/");

} // namespace

void loadCourseSans()
{
    // The weights the style sheet uses: body, medium chips, semibold buttons and headings, bold.
    QStringList families;
    for (const char *weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
        const int id = QFontDatabase::addApplicationFont(interDirectory + QStringLiteral("Inter-%1.otf").arg(QLatin1String(weight)));
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    if (!families.isEmpty())
        QFont::insertSubstitution(courseSansFamily, families.first());
}

} // namespace brevanta
