.pragma library

// Names another device may send. Shown as rich text, each would turn into markup: a picture
// fetched from an address (also one of this machine's own services) or read from a file, bold
// or 72-point red text, a link, an entity; "%1%2" garbles a text filled in by arguments; the
// right-to-left override reorders what follows it; stacked combining marks draw far outside
// their line.
const names = [
    { tag: "remote picture", name: "<img src=\"http://127.0.0.1:9/x.png\">" },
    { tag: "local picture", name: "<img src=\"file:///usr/share/pixmaps/debian-logo.png\">" },
    { tag: "bold", name: "<b>bold</b>" },
    { tag: "link", name: "<a href=\"x\">link</a>" },
    { tag: "entity", name: "&amp;" },
    { tag: "huge red", name: "<font size=72 color=red>!</font>" },
    { tag: "arguments", name: "%1%2" },
    { tag: "right-to-left override", name: "invoice\u202Efdp.exe" },
    { tag: "stacked marks", name: "Z" + "\u0336\u0337\u0301\u0300\u030A".repeat(12) + "a" },
]

// Every item under `item` (visible or not) that draws text with a text format of its own:
// Text, Label, TextEdit and what is made of them.
function textItems(item) {
    const found = []
    gather(item, found)
    return found
}

function gather(item, found) {
    if (!item)
        return
    if (item.textFormat !== undefined && typeof item.text === "string")
        found.push(item)
    const children = item.children || []
    for (let i = 0; i < children.length; ++i)
        gather(children[i], found)
}

// The visible text items under `item` whose text contains `name`.
function showing(item, name) {
    return textItems(item).filter(text => text.visible && text.text.indexOf(name) >= 0)
}
