// The answers of GET /corvanet/account and GET /corvanet/status.
export interface Account {
  connected: boolean;
  quorlProvider: boolean;
  email?: string;
  displayName?: string;
  plan?: string;
}

export interface Status {
  apiServer: string;
  authenticated: boolean;
  botId: string;
  connected: boolean;
}
