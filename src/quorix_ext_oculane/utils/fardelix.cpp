// Model provisioning arrives here.
