#include "util/secrets/secret_forms.hpp"

// The table of forms. Each row's example is made into a fake by the tests, which check that the
// rule finds it, that the scrub removes it and that what surrounds it stays.

namespace orlo::secrets {

namespace {

// What the value of a query parameter is made of: anything but what ends a value in a URL, a
// header or a text around it, plain or URL-encoded (a blank, a quote, '&', ',', ';', '#', a
// control character); brackets never, so that a redacted value is not read again as one.
#define ORLO_QUERY_VALUE R"((?:[^&#\s"'<>%\[\],;]|%(?:2[13-589A-Fa-f]|3[0-9ACDEFacdef]|[4-9A-Fa-f][0-9A-Fa-f]))+)"
// A URL escape that does not end a value (not a blank, a quote, '&', ',' or ';', nor a control).
#define ORLO_VALUE_ESCAPE R"(%(?:2[13-589A-Fa-f]|3[0-9ACDEFacdef]|[4-9A-Fa-f][0-9A-Fa-f]))"
// Before a query parameter's name: '?', '&' or ';', plain or URL-encoded.
#define ORLO_QUERY_START R"((?:[?&;]|%3[Ff]|%26))"
// After it: '=', plain or URL-encoded.
#define ORLO_QUERY_EQUALS R"((?:=|%3[Dd]))"

// clang-format off
constexpr SecretForm kForms[] = {
    // Source hosting.
    {"GitHub token (personal, OAuth, app user, app server, refresh)", "", R"(\bgh[pousr]_[A-Za-z0-9_-]+)", "", 20, "ghp_%36a"},
    {"GitHub fine-grained personal access token", "", R"(\bgithub_pat_[A-Za-z0-9_-]+)", "", 27, "github_pat_%22a_%59a"},
    {"GitLab personal access token", "", R"(\bglpat-[A-Za-z0-9_-]+)", "", 22, "glpat-%20u"},
    {"GitLab pipeline, deploy, runner, CI job, feed, mail, OAuth and agent tokens", "",
     R"(\bgl(?:ptt|dt|rt|cbt|imt|ft|soat|oas|agent|ffct|wt)-[A-Za-z0-9_-]+)", "", 20, "glrt-%20u"},
    {"GitLab runner registration token", "", R"(\bGR1348941[A-Za-z0-9_-]+)", "", 29, "GR1348941%20u"},
    {"Bitbucket app password", "", R"(\bATBB[A-Za-z0-9_=.-]+)", "", 32, "ATBB%32a"},
    {"Atlassian API token", "", R"(\bATATT3[A-Za-z0-9_=.-]+)", "", 60, "ATATT3%180u=%8H"},
    {"Sourcegraph access token", "", R"(\bsgp_[A-Za-z0-9_]+)", "", 44, "sgp_%16h_%40h"},
    {"Hugging Face token", "", R"(\b(?:hf_|api_org_)[A-Za-z0-9]+)", "", 33, "hf_%34a"},
    // Chat.
    {"Slack token (bot, user, app, refresh, configuration)", "", R"(\bx(?:ox[abeoprs]|app)-[A-Za-z0-9-]+)", "", 15,
     "xoxb-%12d-%13d-%24a"},
    {"Slack webhook", R"((?i:hooks\.slack\.com)(?:/|%2[Ff])(?i:services|workflows|triggers)(?:/|%2[Ff]))",
     R"((?:[A-Za-z0-9_-]|/|%2[Ff])+)", "", 1, "https://hooks.slack.com/services/T%8U/B%10U/%24a"},
    {"Discord webhook", R"((?i:discord(?:app)?\.com)/api/(?:v\d+/)?webhooks/)", R"((?:[A-Za-z0-9_-]|/|%2[Ff])+)", "", 1,
     "https://discord.com/api/webhooks/%18d/%68u"},
    {"Discord bot token", "", R"(\b[MN][A-Za-z0-9]{23,25}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,38})", "", 59,
     "M%25a.%6u.%38u"},
    {"Telegram bot token in an API path", R"(\bbot)", R"(\d{5,}:[A-Za-z0-9_-]{30,})", "", 36,
     "https://api.telegram.org/bot%10d:AA%33u/getMe"},
    {"Telegram bot token", "", R"(\b\d{8,10}:AA[A-Za-z0-9_-]{33})", "", 43, "%10d:AA%33u"},
    {"Microsoft Teams webhook", R"((?i:\.webhook\.office\.com/webhookb2/))", R"([A-Za-z0-9@/_-]+)", "", 1,
     "https://ada.webhook.office.com/webhookb2/%8h-%4h@%8h/IncomingWebhook/%32h/%8h"},
    {"Zapier webhook", R"((?i:hooks\.zapier\.com)/hooks/catch/)", R"([A-Za-z0-9/_-]+)", "", 8,
     "https://hooks.zapier.com/hooks/catch/%8d/%7l/"},
    {"IFTTT webhook key", R"((?i:maker\.ifttt\.com)/trigger/[^/\s]+/(?:json/)?with/key/)", R"([A-Za-z0-9_-]+)", "", 16,
     "https://maker.ifttt.com/trigger/door_open/with/key/%22u"},
    // Payments and shops.
    {"Stripe secret or restricted key", "", R"(\b[rs]k_(?:live|test)_[A-Za-z0-9]+)", "", 24, "sk_live_%99a"},
    {"Stripe webhook signing secret", "", R"(\bwhsec_[A-Za-z0-9]+)", "", 30, "whsec_%32a"},
    {"Square access token or application secret", "", R"(\b(?:EAAA[A-Za-z0-9_-]{40,}|sq0(?:atp|csp)-[A-Za-z0-9_-]{22,}))",
     "", 29, "EAAA%60u"},
    {"Braintree access token", "", R"(\baccess_token\$(?:production|sandbox)\$[a-z0-9]{16}\$[a-f0-9]{32})", "", 60,
     "access_token$production$%16l$%32h"},
    {"Shopify access token, shared secret or app token", "", R"(\bshp(?:at|ca|pa|ss)_[a-fA-F0-9]+)", "", 38,
     "shpat_%32h"},
    {"Razorpay key", "", R"(\brzp_(?:live|test)_[A-Za-z0-9]+)", "", 23, "rzp_live_%14a"},
    {"Flutterwave secret key", "", R"(\bFLWSECK(?:_TEST)?-[a-h0-9]{32}-X)", "", 42, "FLWSECK-%32h-X"},
    {"Duffel token", "", R"(\bduffel_(?:test|live)_[A-Za-z0-9_=-]+)", "", 40, "duffel_live_%43u"},
    {"Shippo token", "", R"(\bshippo_(?:live|test)_[a-f0-9]+)", "", 50, "shippo_live_%40h"},
    {"EasyPost key", "", R"(\bEZ[AT]K[A-Za-z0-9]+)", "", 50, "EZAK%54a"},
    {"Plaid access token", "", R"(\baccess-(?:sandbox|development|production)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "", 50,
     "access-production-%8h-%4h-%4h-%4h-%12h"},
    {"Mollie key", "", R"(\b(?:live|test)_[A-Za-z0-9]{30}\b)", "", 35, "live_%30a"},
    {"Paddle key", "", R"(\bpdl_(?:live|sdbx)_apikey_[A-Za-z0-9_]+)", "", 40, "pdl_live_apikey_%26l_%22a_%3a"},
    {"PayPal access token", "", R"(\bA21AA[A-Za-z0-9_-]+)", "", 60, "A21AA%92u"},
    {"WooCommerce consumer key or secret", "", R"(\bc[ks]_[a-f0-9]{40}\b)", "", 43, "cs_%40h"},
    {"Mercado Pago access token", "", R"(\b(?:APP_USR|TEST)-\d{16}-\d{6}-[a-f0-9]{32}-\d{6,10}\b)", "", 70,
     "APP_USR-%16d-%6d-%32h-%9d"},
    {"Midtrans server key", "", R"(\b(?:SB-)?Mid-server-[A-Za-z0-9_-]{20,})", "", 30, "SB-Mid-server-%24u"},
    {"Xendit secret key", "", R"(\bxnd_(?:development|production)_[A-Za-z0-9]+)", "", 50, "xnd_production_%60a"},
    // E-mail.
    {"SendGrid key", "", R"(\bSG\.[A-Za-z0-9_.-]+)", "", 33, "SG.%22u.%43u"},
    {"Mailgun key", "", R"(\bkey-[0-9a-f]{32}\b)", "", 36, "key-%32h"},
    {"Mailgun key (current form)", "", R"(\b[0-9a-f]{32}-[0-9a-f]{8}-[0-9a-f]{8}\b)", "", 50, "%32h-%8h-%8h"},
    {"Mailchimp key", "", R"(\b[0-9a-f]{32}-us\d{1,2}\b)", "", 35, "%32h-us21"},
    {"Brevo key", "", R"(\bx(?:keysib|smtpsib)-[a-f0-9]{64}-[A-Za-z0-9]{16})", "", 80, "xkeysib-%64h-%16a"},
    {"Resend key", "", R"(\bre_[A-Za-z0-9]{8}_[A-Za-z0-9]+)", "", 30, "re_%8a_%24a"},
    {"Postmark, Mandrill and SparkPost style names", R"((?i:\bx-postmark-(?:server|account)-token)[ \t]*:[ \t]*)",
     R"([A-Za-z0-9-]+)", "", 1, "X-Postmark-Server-Token: %8h-%4h-%4h-%4h-%12h"},
    // Sign-in services.
    {"Okta API token", R"(\bSSWS[ \t]+)", R"([A-Za-z0-9_-]{40,})", "", 40, "Authorization: SSWS 00%40u"},
    {"Stytch secret", "", R"(\bsecret-(?:test|live)-[A-Za-z0-9_=-]+)", "", 48, "secret-live-%36u"},
    {"Intercom access token", "", R"(\bdG9rOj[A-Za-z0-9_=-]+)", "", 50, "dG9rOj%54u="},
    // Telephony.
    {"Twilio account SID with its auth token", R"(\bAC[0-9a-f]{32}(?:["']?[ \t\r\n:,;|]{1,4}["']?))",
     R"([0-9a-f]{32}\b)", "", 32, "curl -u AC#32h:%32h https://api.twilio.com"},
    {"Twilio API key", "", R"(\bSK[0-9a-fA-F]{32}\b)", "", 34, "SK%32h"},
    {"Telnyx API key", "", R"(\bKEY[0-9A-Fa-f]{32}_[A-Za-z0-9]{22}\b)", "", 58, "KEY%32H_%22a"},
    // Cloud and hosting.
    {"AWS access key id", "", R"(\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b)", "", 20, "AKIA%16U"},
    {"AWS secret access key after its key id", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}(?:["']?[ \t\r\n:,;|]{1,4}["']?))",
     R"([A-Za-z0-9/+]{40})", "", 40, "AKIA%16U:%40b"},
    {"AWS session token", "", R"(\b(?:FwoGZXIvYXdz|IQoJb3JpZ2luX2Vj)[A-Za-z0-9/+=]+)", "", 100, "IQoJb3JpZ2luX2Vj%300b"},
    {"Google API key", "", R"(\bAIza[A-Za-z0-9_-]+)", "", 34, "AIza%35u"},
    {"Google OAuth access token", "", R"(\bya29\.[A-Za-z0-9_.-]+)", "", 25, "ya29.a0%150u"},
    {"Google OAuth refresh token", "", R"(\b1//0[A-Za-z0-9_-]+)", "", 40, "1//0%99u"},
    {"Google OAuth client secret", "", R"(\bGOCSPX-[A-Za-z0-9_-]+)", "", 30, "GOCSPX-%28u"},
    {"Firebase Cloud Messaging server key", "", R"(\bAAAA[A-Za-z0-9_-]{7}:[A-Za-z0-9_-]{100,})", "", 112,
     "AAAA%7u:APA91b%134u"},
    {"Microsoft Entra client secret", "", R"(\b[A-Za-z0-9_~.]{3}\dQ~[A-Za-z0-9_~.-]{31,34})", "", 37, "%3a8Q~%34a"},
    {"Azure storage or service bus connection", R"((?i:\bShared(?:Access)?Key|\bAccountKey)=)", R"([A-Za-z0-9+/=]+)",
     "", 16, "Endpoint=sb://ada.servicebus.windows.net/;SharedAccessKeyName=root;SharedAccessKey=%43b="},
    {"DigitalOcean token", "", R"(\bdo[opr]_v1_[a-f0-9]+)", "", 70, "dop_v1_%64h"},
    {"Heroku key", "", R"(\bHRKU-[A-Za-z0-9_-]+)", "", 40, "HRKU-AA%58u"},
    {"Netlify token", "", R"(\bnf[pc]_[A-Za-z0-9]+)", "", 40, "nfp_%40a"},
    {"Fly.io token", "", R"(\bf[mo][12]_[A-Za-z0-9_+/=-]+)", "", 40, "fo1_%43u"},
    {"Render key", "", R"(\brnd_[A-Za-z0-9]+)", "", 30, "rnd_%32a"},
    {"Supabase key", "", R"(\b(?:sbp_[a-f0-9]{40}|sb_secret_[A-Za-z0-9_-]{20,}))", "", 44, "sbp_%40h"},
    {"PlanetScale token or password", "", R"(\bpscale_(?:tkn|pw|oauth)_[A-Za-z0-9_.=-]+)", "", 40, "pscale_pw_%43u"},
    {"Cloudflare origin CA key", "", R"(\bv1\.0-[a-f0-9]{24}-[a-f0-9]{146})", "", 170, "v1.0-%24h-%146h"},
    {"Alibaba Cloud access key id", "", R"(\bLTAI[A-Za-z0-9]{12,20}\b)", "", 16, "LTAI%20a"},
    {"Tencent Cloud secret id", "", R"(\bAKID[A-Za-z0-9]{32}\b)", "", 36, "AKID%32a"},
    {"Tailscale key", "", R"(\btskey-(?:auth|api|client|scim|webhook)-[A-Za-z0-9]+-[A-Za-z0-9]+)", "", 30,
     "tskey-auth-%17a-%32a"},
    {"Databricks token", "", R"(\bdapi[a-f0-9]{32}(?:-\d)?)", "", 36, "dapi%32h"},
    {"Scaleway secret key", R"((?i:\bSCW_SECRET_KEY)[ \t]*[=:][ \t]*)", R"([a-f0-9-]{36})", "", 36,
     "SCW_SECRET_KEY=%8h-%4h-%4h-%4h-%12h"},
    {"Backblaze B2 application key", "", R"(\bK00[0-9][A-Za-z0-9+/]{27}\b)", "", 31, "K001%27a"},
    {"Rancher API token", "", R"(\btoken-[a-z0-9]{5}:[a-z0-9]{54}\b)", "", 60, "token-%5l:%54l"},
    {"OpenShift access token", "", R"(\bsha256~[A-Za-z0-9_-]{43}\b)", "", 50, "sha256~%43u"},
    {"Portainer access token", "", R"(\bptr_[A-Za-z0-9+/=]+)", "", 40, "ptr_%44b"},
    {"Vercel token", "", R"(\bvc[pikar]_[A-Za-z0-9]{20,60}\b)", "", 24, "vcp_%56a"},
    {"Docker swarm join token", "", R"(\bSWMTKN-1-[a-z0-9]{50}-[a-z0-9]{25}\b)", "", 85, "SWMTKN-1-%50l-%25l"},
    // Models and their services.
    {"OpenAI, Anthropic, OpenRouter and DeepSeek key", "", R"(\bsk-[A-Za-z0-9_-]+)", "", 19, "sk-ant-api03-%93u-%6a"},
    {"ElevenLabs key", "", R"(\bsk_[a-f0-9]{48}\b)", "", 51, "sk_%48h"},
    {"Groq key", "", R"(\bgsk_[A-Za-z0-9]+)", "", 40, "gsk_%52a"},
    {"Replicate token", "", R"(\br8_[A-Za-z0-9]+)", "", 30, "r8_%37a"},
    {"Perplexity key", "", R"(\bpplx-[A-Za-z0-9]+)", "", 40, "pplx-%48a"},
    {"xAI key", "", R"(\bxai-[A-Za-z0-9]+)", "", 50, "xai-%80a"},
    {"LangSmith key", "", R"(\blsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10})", "", 51, "lsv2_pt_%32h_%10h"},
    {"Pinecone key", "", R"(\bpcsk_[A-Za-z0-9_]+)", "", 40, "pcsk_%6a_%63a"},
    {"DeepL key", "", R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})", ":fx", 36,
     "%8h-%4h-%4h-%4h-%12h:fx"},
    // Package registries.
    {"npm token", "", R"(\bnpm_[A-Za-z0-9]+)", "", 34, "npm_%36a"},
    {"PyPI token", "", R"(\bpypi-[A-Za-z0-9_-]+)", "", 37, "pypi-AgEIcHlwaS5vcmc%150u"},
    {"RubyGems key", "", R"(\brubygems_[a-f0-9]+)", "", 50, "rubygems_%48h"},
    {"NuGet key", "", R"(\boy2[a-z0-9]{43}\b)", "", 46, "oy2%43l"},
    {"Docker Hub token", "", R"(\bdckr_(?:pat|oat)_[A-Za-z0-9_-]+)", "", 30, "dckr_pat_%27u"},
    {"crates.io token", "", R"(\bcio[A-Za-z0-9]{32}\b)", "", 35, "cio%32a"},
    {"JFrog key or reference token", "", R"(\b(?:AKCp[A-Za-z0-9]{69}|cmVmdGtuOjAxOj[A-Za-z0-9]{50,}))", "", 64,
     "AKCp%69a"},
    {"Clojars token", "", R"(\bCLOJARS_[a-z0-9]+)", "", 60, "CLOJARS_%60l"},
    // Monitoring.
    {"Grafana service account or cloud token", "", R"(\b(?:glsa_[A-Za-z0-9_]+|glc_[A-Za-z0-9+/]+={0,2}))", "", 35,
     "glsa_%32a_%8h"},
    {"Grafana API key", "", R"(\beyJrIjoi[A-Za-z0-9+/=]+)", "", 40, "eyJrIjoi%60a"},
    {"Sentry token", "", R"(\bsntry[su]_[A-Za-z0-9_=+/-]+)", "", 40, "sntryu_%64h"},
    {"Sentry key in a DSN", R"((?i:\bhttps?)://)", R"([a-f0-9]{32})", "@", 32, "https://%32h@o#6d.ingest.sentry.io/#7d"},
    {"New Relic key", "", R"(\bNR(?:AK|JS|II|AA)-[A-Za-z0-9_-]+)", "", 24, "NRAK-%27U"},
    {"Dynatrace token", "", R"(\bdt0c01\.[A-Z0-9]{24}\.[A-Z0-9]{64})", "", 96, "dt0c01.%24U.%64U"},
    {"Postman key", "", R"(\bPMAK-[a-f0-9]{24}-[a-f0-9]{34})", "", 64, "PMAK-%24h-%34h"},
    {"PostHog personal key", "", R"(\bphx_[A-Za-z0-9]+)", "", 40, "phx_%43a"},
    {"LaunchDarkly key", "", R"(\b(?:api|sdk|mob)-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\b)", "", 40,
     "sdk-%8h-%4h-%4h-%4h-%12h"},
    {"SonarQube token", "", R"(\bsq[upa]_[a-f0-9]+)", "", 40, "squ_%40h"},
    {"Buildkite token", "", R"(\bbkua_[a-f0-9]+)", "", 40, "bkua_%40h"},
    {"CircleCI token", "", R"(\bCCIPAT_[A-Za-z0-9]+_[a-f0-9]+)", "", 50, "CCIPAT_%22a_%40h"},
    {"Octopus Deploy key", "", R"(\bAPI-[A-Z0-9]{26,27}\b)", "", 30, "API-%26U"},
    {"Readme key", "", R"(\brdme_[a-z0-9]+)", "", 60, "rdme_%70l"},
    // Secret stores.
    {"HashiCorp Vault token", "", R"(\bhv[sbr]\.[A-Za-z0-9_-]+)", "", 24, "hvs.%90u"},
    {"Terraform Cloud token", "", R"(\b[A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]+)", "", 80, "%14a.atlasv1.%67u"},
    {"Doppler token", "", R"(\bdp\.(?:pt|st|sa|ct|scim|audit)\.[A-Za-z0-9]+)", "", 40, "dp.pt.%43a"},
    {"Pulumi token", "", R"(\bpul-[a-f0-9]+)", "", 40, "pul-%40h"},
    {"1Password service account token", "", R"(\bops_eyJ[A-Za-z0-9+/=_-]+)", "", 60, "ops_eyJ%250u"},
    {"Infracost key", "", R"(\bico-[A-Za-z0-9]+)", "", 32, "ico-%32a"},
    {"Prefect key", "", R"(\bpnu_[A-Za-z0-9]+)", "", 36, "pnu_%36a"},
    {"age secret key", "", R"(\bAGE-SECRET-KEY-1[0-9A-Z]{58})", "", 74, "AGE-SECRET-KEY-1%58U"},
    // Design and project tools.
    {"Figma token", "", R"(\bfig[dou]_[A-Za-z0-9_-]+)", "", 40, "figd_%40u"},
    {"Notion token", "", R"(\b(?:secret_[A-Za-z0-9]{43}|ntn_[A-Za-z0-9]{40,}))", "", 46, "ntn_%46a"},
    {"Linear key", "", R"(\blin_(?:api|oauth)_[A-Za-z0-9]+)", "", 40, "lin_api_%40a"},
    {"Airtable token", "", R"(\bpat[A-Za-z0-9]{14}\.[a-f0-9]{64})", "", 82, "pat%14a.%64h"},
    {"ClickUp token", "", R"(\bpk_\d{4,10}_[A-Z0-9]{32})", "", 40, "pk_%8d_%32U"},
    {"Klaviyo private key", "", R"(\bpk_[a-f0-9]{34}\b)", "", 37, "pk_%34h"},
    {"Asana token", "", R"(\b[0-9]/[0-9]{16}(?:/[0-9]{16})?:[0-9a-f]{32})", "", 50, "2/%16d/%16d:%32h"},
    {"Typeform token", "", R"(\btfp_[A-Za-z0-9_.=-]+)", "", 40, "tfp_%44u_%14u"},
    {"Contentful token", "", R"(\bCFPAT-[A-Za-z0-9_-]+)", "", 40, "CFPAT-%43u"},
    {"HubSpot private app token", "", R"(\bpat-(?:na|eu)1-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})", "",
     44, "pat-na1-%8h-%4h-%4h-%4h-%12h"},
    {"Salesforce session or access token", "", R"(\b00D[A-Za-z0-9]{12,15}![A-Za-z0-9._]{80,})", "", 96,
     "00D%12a!AQ%94a"},
    {"Dropbox token", "", R"(\bsl\.[A-Za-z0-9_-]+)", "", 100, "sl.%140u"},
    {"Mapbox secret token", "", R"(\bsk\.eyJ[A-Za-z0-9_.-]+)", "", 40, "sk.eyJ%80u.%22u"},
    {"Frame.io token", "", R"(\bfio-u-[A-Za-z0-9_=-]+)", "", 60, "fio-u-%64u"},
    {"Adobe client secret", "", R"(\bp8e-[A-Za-z0-9]+)", "", 36, "p8e-%32a"},
    {"Meta access token", "", R"(\bEAA[A-Za-z0-9]+)", "", 90, "EAAB%150a"},
    {"X (Twitter) bearer token", "", R"(\bA{20,}[A-Za-z0-9%]+)", "", 100, "AAAAAAAAAAAAAAAAAAAAA%80a"},
    {"Instagram access token", "", R"(\bIGQV[A-Za-z0-9_-]+)", "", 100, "IGQVJ%150u"},
    {"Pinterest access token", "", R"(\bpina_[A-Z0-9]+)", "", 40, "pina_%96U"},
    {"TikTok access or refresh token", "", R"(\b(?:act|rft)\.[A-Za-z0-9!*]{40,})", "", 44, "act.%62a"},
    {"Twitch chat token", "", R"(\boauth:[a-z0-9]{30}\b)", "", 36, "oauth:%30l"},
    {"VK access token", "", R"(\bvk1\.a\.[A-Za-z0-9_-]+)", "", 50, "vk1.a.%200u"},
    {"Yandex OAuth token", "", R"(\by0_[A-Za-z0-9_-]{55})", "", 58, "y0_%55u"},
    {"Yandex Cloud API key", "", R"(\bAQVN[A-Za-z0-9_-]{35,38})", "", 39, "AQVN%36u"},
    {"Yandex Cloud IAM token", "", R"(\bt1\.[A-Za-z0-9_-]+=*\.[A-Za-z0-9_-]{86}=*)", "", 90, "t1.%120u.%86u"},
    {"Feishu or Lark bot webhook", R"((?i:open\.(?:feishu\.cn|larksuite\.com))/open-apis/bot/v2/hook/)", R"([A-Za-z0-9-]+)",
     "", 8, "https://open.feishu.cn/open-apis/bot/v2/hook/%8h-%4h-%4h-%4h-%12h"},
    // Wallets: a private key or a seed phrase after its name, and extended private keys.
    {"Wallet private key after its name",
     R"((?i:private[_ -]?key|priv[_ -]?key|wallet[_ -]?key|secret[_ -]?key)["']?[ \t]*[=:][ \t]*["']?)",
     R"((?:0x)?[0-9a-fA-F]{64}\b|[1-9A-HJ-NP-Za-km-z]{86,88}\b)", "", 64, "WALLET_PRIVATE_KEY=0x%64h"},
    {"Wallet seed phrase after its name",
     R"((?i:mnemonic|seed[_ -]?phrase|seed[_ -]?words|recovery[_ -]?phrase)["']?[ \t]*[=:][ \t]*["']?)",
     R"([a-z]{3,8}(?:[ \t]+[a-z]{3,8}){11,23})", "", 40, "MNEMONIC=\"%12w\""},
    {"Wallet key in import format after its name",
     R"((?i:\bwif|private[_ -]?key|priv[_ -]?key|wallet[_ -]?key|secret[_ -]?key)["']?[ \t]*[=:][ \t]*["']?)",
     R"([5KLc9][1-9A-HJ-NP-Za-km-z]{50,51}\b)", "", 51, "WIF=K%51B"},
    {"Extended private key of a wallet", "", R"(\b[xyzt]prv[1-9A-HJ-NP-Za-km-z]{107,108}\b)", "", 111,
     "xprv9s21ZrQH143K%95B"},
    // The private members of a JSON Web Key (RSA's d, p, q, dp, dq, qi; EC's and OKP's d; a
    // symmetric key's k), also in JSON quoted inside a string: base64url with a capital or a digit,
    // as no name of that length written in lower case has.
    {"Private member of a JSON Web Key", R"("(?:d|p|q|dp|dq|qi|k)\\*"[ \t]*:[ \t]*\\*")",
     R"([A-Za-z0-9_-]*[A-Z0-9][A-Za-z0-9_-]*)", "", 22, R"({"kty":"EC","crv":"P-256","x":"#43u","y":"#43u","d":"%43u"})"},
    // Tokens of any service.
    {"JSON Web Token", "", R"(\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\.[A-Za-z0-9_.-]*)", "", 10,
     "eyJ%20u.eyJ%40u.%43u"},
    // The credential is no ordinary word ("Bearer token", "Bearer undefined"): it holds a digit, a
    // sign, an escape or a capital after its first letter, or is longer than any word; a word and
    // '=' is a parameter of a challenge ("Bearer realm=\"api\"").
    {"Bearer token", R"((?i:\bbearer)(?:[ \t\r\n]|%20|%09)+)",
     R"((?:[A-Za-z][a-z]*(?:[A-Z0-9._~+/-]|)" ORLO_VALUE_ESCAPE R"()|[0-9._~+/=-]|)" ORLO_VALUE_ESCAPE
     R"()(?:[A-Za-z0-9._~+/=-]|)" ORLO_VALUE_ESCAPE R"()*|[A-Za-z][a-z]{24,}=*)", "", 1,
     "curl -H 'Authorization: Bearer %40u'"},
    // Signed URLs and query parameters that carry a credential.
    {"Presigned URL signature, credential or session token",
     ORLO_QUERY_START R"((?i:x-(?:amz|goog)-(?:signature|credential|security-token)))" ORLO_QUERY_EQUALS, ORLO_QUERY_VALUE,
     "", 1, "https://b.s3.amazonaws.com/f?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=%64h&x=1"},
    {"Signature or auth in a query", ORLO_QUERY_START R"((?i:signature|auth|code_verifier|oauth_verifier|sentry_key))" ORLO_QUERY_EQUALS,
     ORLO_QUERY_VALUE, "", 1, "https://ada.test/file?auth=%12u&next=1"},
    // An authorization code; a short one is a status ("?code=404").
    {"Code in a query", ORLO_QUERY_START R"((?i:code))" ORLO_QUERY_EQUALS, ORLO_QUERY_VALUE, "", 6,
     "https://ada.test/callback?state=x&code=%40u&next=1"},
    {"AWS signature of a request", R"((?i:\bSignature)=)", R"([0-9a-fA-F]{64}\b)", "", 64,
     "Authorization: AWS4-HMAC-SHA256 Credential=ada/20250101/us-east-1/s3/aws4_request, "
     "SignedHeaders=host;x-amz-date, Signature=%64h"},
    {"Header of a credential", R"((?i:\b(?:ocp-apim-subscription-key|x-functions-key|dd-application-key|x-sentry-auth)))" R"([ \t]*:[ \t]*)",
     R"([^\s,;"']+)", "", 1, "Ocp-Apim-Subscription-Key: %32h"},
    // Credentials in a URL's user info or a command's user option.
    {"User info of a URL whose user holds a quote", R"((?i:\b[a-z][a-z0-9+.-]*)://)",
     R"([^\s/?#@:\[\]"'<>%]*(?:'|%27|%22)[^\s/?#@:\[\]"<>]*:[^\s/?#@\[\]"<>]*)", "@", 1, "https://it%%27s:%12a@host.test/"},
    // A '#' before the '@' is the password's own: a fragment never holds an '@' before the host.
    {"Password of a URL", R"((?i:\b[a-z][a-z0-9+.-]*)://[^\s/?#@:\[\]"'<>]*:)", R"([^\s/?@\[\]"<>]+)", "@", 1,
     "postgres://ada:%16a@db.test:5432/crm"},
    {"Password of a command's user option", R"((?:^|[ \t])(?:-u|--user)[ \t=]+["']?[^\s:"'/]+:)", R"([^\s"']+)", "", 1,
     "curl -u ada:%16a https://api.test"},
    // A password glued to its option, or after it with a blank where the option takes no other.
    {"Password of a MySQL or MariaDB command", R"((?i:\b(?:mysql(?:dump|admin|import|check|show|binlog|sh)?|mariadb(?:-dump|-admin)?))(?:[ \t]+(?:-[A-Za-oq-z]\S*|--\S+|[^\s-]\S*))*[ \t]+-p)",
     R"([^\s"']+)", "", 1, "mysql -u ada -h db.test -p%16a crm"},
    {"Password in a client's variable", R"(\b(?:PGPASSWORD|REDISCLI_AUTH|SSHPASS)[ \t]*=[ \t]*["']?)", R"([^\s"']+)",
     "", 1, "PGPASSWORD=%16a psql -h db.test -U ada crm"},
    {"Password of sshpass", R"(\bsshpass(?:[ \t]+-[A-Za-oq-z]\S*)*[ \t]+-p[ \t]*["']?)", R"([^\s"']+)", "", 1,
     "sshpass -p '%16a' ssh ada@host.test"},
    // Encrypted secret files: the ciphertext of an Ansible vault, of a value of SOPS or Jasypt, and
    // of OpenSSL's salted files in base64.
    {"Ansible vault", R"(\$ANSIBLE_VAULT;1\.[12];AES256(?:;[A-Za-z0-9_.-]+)?(?:\r?\n|(?:\\r)?\\n|[ \t]+))",
     R"([0-9a-f]+(?:(?:\r?\n|(?:\\r)?\\n|[ \t])+[0-9a-f]+\b)*)", "", 16,
     "$ANSIBLE_VAULT;1.1;AES256\n%80h\n%80h\n%24h"},
    {"SOPS encrypted value", R"(\bENC\[AES256_GCM,data:)", R"([A-Za-z0-9+/]+=*)", "", 4,
     "ENC[AES256_GCM,data:%40b,iv:#43b=,tag:#22b==,type:str]"},
    {"OpenSSL encrypted file in base64", "", R"(\bU2FsdGVkX1[A-Za-z0-9+/]+={0,2})", "", 30, "U2FsdGVkX1%64b"},
    {"Jasypt encrypted value", R"(\bENC\()", R"([A-Za-z0-9+/]{16,}={0,2})", "", 16, "password=ENC(%32b)"},
    // Lines of credential files: .netrc (a login or account before the password, as every entry
    // that carries one has: "the default password is …" is prose), .pgpass, a PuTTY key's
    // private lines.
    {"Password of a .netrc entry",
     R"(\b(?:machine[ \t\r\n]+\S+|default)(?:[ \t\r\n]+port[ \t\r\n]+\S+)*[ \t\r\n]+(?:login|account)[ \t\r\n]+\S+)"
     R"((?:[ \t\r\n]+(?:login|account|port)[ \t\r\n]+\S+)*[ \t\r\n]+password[ \t\r\n]+)",
     R"(\S+)", "", 1, "machine api.test login ada password %16a"},
    {"Password of a .pgpass line", R"((?:^|[\r\n])[A-Za-z0-9.*_-]+:(?:\d{1,5}|\*):[A-Za-z0-9_*.$-]+:[A-Za-z0-9_*.@$-]+:)",
     R"((?:[^\s:\\]|\\.)+)", "", 1, "~/.pgpass:\ndb.test:5432:crm:ada:%16a"},
    {"Password of a .pgpass line quoted in a message",
     R"([^A-Za-z0-9.*_:/@$\\-][A-Za-z0-9.*_-]+:(?:[1-9]\d{0,4}|\*):[A-Za-z0-9_*.$-]+:[A-Za-z0-9_*.@$-]+:)",
     R"((?:[^\s:\\"'<>]|\\.)+)", "", 1, "could not read \"db.test:5432:crm:ada:%16a\" of ~/.pgpass"},
    {"Private lines of a PuTTY key", R"(\bPrivate-Lines:[ \t]*\d+[ \t]*(?:\r?\n|(?:\\r)?\\n))",
     R"((?:[A-Za-z0-9+/=]+(?:\r?\n|(?:\\r)?\\n|$))+)", "", 16, "Private-Lines: 1\n%64b\nPrivate-MAC: #64h"},
    // Passwords whose name is written in another language ("mot de passe :", "Passwort:",
    // "contraseña:", "パスワード:", "密码："), with the blanks French puts before its colon.
    {"Password named in another language",
     R"((?:(?i:\bmot de passe|\bpasswort|\bkennwort|\bcontrasena|\bsenha|\bwachtwoord|\bsalasana|\badgangskode))"
     R"(|[Cc]ontraseña|[Hh]asło|[Ll]ösenord|(?:П|п)ароль|パスワード|密码|密碼|비밀번호)(?:[ \t]|)" "\xC2\xA0|\xE2\x80\xAF"
     R"()*(?::|：)[ \t]*["']?)",
     R"([^\s"'<>,;\[\]]+)", "", 4, "Passwort: %16a"},
    // An app password in four groups of four letters after a word naming a password: with dashes
    // in prose too; with blanks only after "app password" and a colon or '=' ("Invalid password:
    // this must have more" is prose).
    {"App password in four groups", R"((?i:pass(?:word|wd)?)["']?(?:[ \t]*[=:][ \t]*["']?|[ \t]+(?:is[ \t]+)?))",
     R"([a-z]{4}-[a-z]{4}-[a-z]{4}-[a-z]{4}\b)", "", 19, "app password %4L-%4L-%4L-%4L"},
    {"App password in four groups after a colon",
     R"((?i:app(?:lication)?(?:[ _-]?specific)?[ _-]?pass(?:word|wd)?)["']?[ \t]*[=:][ \t]*["']?)",
     R"([a-z]{4} [a-z]{4} [a-z]{4} [a-z]{4}\b)", "", 19, "app password: %4L %4L %4L %4L"},
};
// clang-format on

#undef ORLO_QUERY_VALUE
#undef ORLO_VALUE_ESCAPE
#undef ORLO_QUERY_START
#undef ORLO_QUERY_EQUALS

}  // namespace

std::span<const SecretForm> secret_forms() { return kForms; }

}  // namespace orlo::secrets
