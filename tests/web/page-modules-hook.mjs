// The hook that page-modules.mjs registers.
const PAGE = new URL('../../web/js/', import.meta.url).href;

export async function load(url, context, nextLoad) {
  return nextLoad(url, url.startsWith(PAGE) ? {...context, format: 'module'} : context);
}
