# An independent reading of the Unicode character database that classifies
# every code point as an object-name character, in the order the object-name
# filter tests: separator, joiner, Mongolian selector, content, mark or
# dropped. Prints one line "first last class" per run of equal classes, the
# class as its number 0-5 in that order.
#   object_runes.py <folder holding UnicodeData.txt, PropList.txt, Scripts.txt>
import sys

SEPARATOR, JOINER, MONGOLIAN, CONTENT, MARK, DROPPED = range(6)


def ranges(path, wanted):
    out = {w: set() for w in wanted}
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        cps, name = [p.strip() for p in line.split(";")]
        if name in out:
            lo, _, hi = cps.partition("..")
            out[name].update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return out


def categories(path):
    cat = {}
    first = None
    for line in open(path, encoding="utf-8"):
        fields = line.split(";")
        cp, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                cat[c] = gc
            continue
        cat[cp] = gc
    return cat


def main():
    folder = sys.argv[1]
    props = ranges(folder + "/PropList.txt", ["White_Space", "Join_Control", "Variation_Selector",
                                              "Other_Default_Ignorable_Code_Point", "Prepended_Concatenation_Mark"])
    mongolian = ranges(folder + "/Scripts.txt", ["Mongolian"])["Mongolian"]
    cat = categories(folder + "/UnicodeData.txt")

    def classify(cp):
        gc = cat.get(cp, "Cn")
        if cp in props["White_Space"] or cp in (0x2D, 0x5F):
            return SEPARATOR
        if cp in props["Join_Control"]:
            return JOINER
        if cp in props["Variation_Selector"] and cp in mongolian:
            return MONGOLIAN
        if cp in props["Prepended_Concatenation_Mark"]:
            return CONTENT
        if (cp in props["Other_Default_Ignorable_Code_Point"] or cp in props["Variation_Selector"]
                or gc in ("Cf", "Cc")):
            return DROPPED
        if gc[0] in "PS":
            return DROPPED
        if gc[0] in "LN":
            return CONTENT
        if gc[0] == "M":
            return MARK
        return DROPPED

    start, current = 0, classify(0)
    lines = []
    for cp in range(1, 0x110000):
        c = classify(cp)
        if c != current:
            lines.append("%d %d %d" % (start, cp - 1, current))
            start, current = cp, c
    lines.append("%d %d %d" % (start, 0x10FFFF, current))
    sys.stdout.write("\n".join(lines) + "\n")


main()
