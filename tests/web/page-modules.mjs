// Loaded with node --import: the page's modules are browser modules in a folder with no package.json,
// so node would read them as CommonJS; this hook loads web/js/ as ES modules, as the browser does.
import {register} from 'node:module';

register('./page-modules-hook.mjs', import.meta.url);
