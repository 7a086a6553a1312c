// Babel settings the dependency check reads TypeScript with (the compiler we
// build with ships no parser API the checker can use). Type-only imports are
// kept: a type import across floors is as much a dependency as any other.

function keepTypeImports() {
  const asValue = (node, key) => {
    if (node[key] === "type") node[key] = "value";
  };
  const visitor = {
    ImportDeclaration(path) {
      asValue(path.node, "importKind");
      for (const specifier of path.node.specifiers) asValue(specifier, "importKind");
    },
    ExportNamedDeclaration(path) {
      if (!path.node.source) return;
      asValue(path.node, "exportKind");
      for (const specifier of path.node.specifiers) asValue(specifier, "exportKind");
    },
    ExportAllDeclaration(path) {
      asValue(path.node, "exportKind");
    },
  };
  // The TypeScript plugin drops type imports as it enters the program, so
  // they are marked as values before it does.
  return { visitor: { Program: { enter: (path) => path.traverse(visitor) } } };
}

module.exports = {
  babelrc: false,
  configFile: false,
  plugins: [keepTypeImports],
  presets: [[require.resolve("@babel/preset-typescript"), { onlyRemoveTypeImports: true, allowDeclareFields: true }]],
};
