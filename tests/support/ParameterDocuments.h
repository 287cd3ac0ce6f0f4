#pragma once

#include <string>
#include <utility>
#include <vector>

/** Parameter documents written by hand, as hosts' state blocks and preset files carry them. */
namespace ParameterDocuments
{
    inline const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    /** A document naming the given parameters, in the framework's one-line form. */
    inline std::string documentWith (const std::vector<std::pair<std::string, std::string>>& values,
                                     const std::string& root = "Parameters")
    {
        std::string text = declaration + "<" + root + ">";

        for (const auto& [id, value] : values)
            text += "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";

        return text + "</" + root + ">";
    }

    /** A "Parameters" document with depth levels of nested tags inside. */
    inline std::string nested (int depth)
    {
        std::string text = declaration + "<Parameters>";
        for (int i = 0; i < depth; ++i) text += "<a>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        return text + "</Parameters>";
    }
}
