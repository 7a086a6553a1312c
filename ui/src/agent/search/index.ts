export {
  createSearchProvider,
  BING_API_HOST,
  BRAVE_API_HOST,
  TAVILY_API_HOST,
  type SearchProvider,
  type SearchProviderKind,
  type WebSearchAnswer,
  type WebSearchOptions,
  type WebSearchResult,
} from "./providers";
