.pragma library

// The texts of every visible item under `item` (Text, Label, buttons), depth first.
function visibleTexts(item) {
    const texts = []
    collect(item, texts)
    return texts
}

function collect(item, texts) {
    if (!item || item.visible === false)
        return
    if (typeof item.text === "string" && item.text !== "")
        texts.push(item.text)
    const children = item.children || []
    for (let i = 0; i < children.length; ++i)
        collect(children[i], texts)
}

// The first item under `item` (visible or not) whose objectName is `name`, skipping
// `skip` earlier matches.
function findNamed(item, name, skip) {
    const found = []
    gather(item, name, found)
    return found.length > (skip || 0) ? found[skip || 0] : null
}

function allNamed(item, name) {
    const found = []
    gather(item, name, found)
    return found
}

function gather(item, name, found) {
    if (!item)
        return
    if (item.objectName === name)
        found.push(item)
    const children = item.children || []
    for (let i = 0; i < children.length; ++i)
        gather(children[i], name, found)
}
